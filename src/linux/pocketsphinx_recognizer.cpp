#include "linux/pocketsphinx_recognizer.h"

#include <pocketsphinx.h>

#include <string>

#include "base/text.h"

namespace vesk::linux_ui {

struct PocketsphinxRecognizer::Decoder {
  struct Free {
    void operator()(ps_decoder_t* d) const { ps_free(d); }
  };
  std::mutex mutex;
  std::filesystem::path dir;
  std::unique_ptr<ps_decoder_t, Free> ps;
  bool failed = false;

  // With the mutex held.
  bool load() {
    if (ps || failed) return ps != nullptr;
    const auto hmm = (dir / "en-us").string(), lm = (dir / "en-us.lm.bin").string(),
               dict = (dir / "cmudict-en-us.dict").string();
    // Narrower search than the defaults, and no second flat pass: on read
    // English from the test recordings this decodes about twice as fast at the
    // same or a better word error rate, and the final text comes sooner after
    // the end of the audio because nothing is left to redo there.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", "-pl_window", "5", "-maxhmmpf", "5000",
                                   "-maxwpf", "15", "-fwdflat", "no", nullptr);
    if (config) {
      ps.reset(ps_init(config));
      cmd_ln_free_r(config);  // the decoder keeps its own reference
    }
    failed = !ps;
    return !failed;
  }
};

namespace {

class SphinxRecognition final : public platform::Recognition {
 public:
  SphinxRecognition(std::shared_ptr<PocketsphinxRecognizer::Decoder> decoder, platform::SpeechRecognizer::Report report)
      : decoder_(std::move(decoder)), report_(std::move(report)) {}

  void feed(std::span<const std::int16_t> samples) override {
    std::lock_guard lock(decoder_->mutex);
    if (done_) return;
    if (!started_) {
      if (!decoder_->load() || ps_start_utt(decoder_->ps.get()) < 0) return fail();
      started_ = true;
    }
    ps_process_raw(decoder_->ps.get(), samples.data(), samples.size(), FALSE, FALSE);
    const char* hyp = ps_get_hyp(decoder_->ps.get(), nullptr);
    if (hyp && *hyp && last_ != hyp) {
      last_ = hyp;
      report_(last_, false, false);
    }
  }
  void end_audio() override {
    std::lock_guard lock(decoder_->mutex);
    if (done_) return;
    done_ = true;
    if (!started_) return report_(std::nullopt, true, false);
    ps_end_utt(decoder_->ps.get());
    const char* hyp = ps_get_hyp(decoder_->ps.get(), nullptr);
    report_(hyp ? std::optional<std::string>(hyp) : std::nullopt, true, false);
  }
  void cancel() override {
    std::lock_guard lock(decoder_->mutex);
    if (done_) return;
    done_ = true;
    if (started_) ps_end_utt(decoder_->ps.get());
  }

 private:
  void fail() {
    done_ = true;
    report_(std::nullopt, false, true);
  }

  std::shared_ptr<PocketsphinxRecognizer::Decoder> decoder_;
  platform::SpeechRecognizer::Report report_;
  bool started_ = false;
  bool done_ = false;
  std::string last_;
};

}  // namespace

PocketsphinxRecognizer::PocketsphinxRecognizer(std::filesystem::path model_dir)
    : model_dir_(std::move(model_dir)), decoder_(std::make_shared<Decoder>()) {
  decoder_->dir = model_dir_;
}

PocketsphinxRecognizer::~PocketsphinxRecognizer() = default;

bool PocketsphinxRecognizer::has_model(const std::string& language) const {
  const auto l = ascii_lower(language);
  return (l == "en-us" || l == "en") && std::filesystem::exists(model_dir_ / "en-us.lm.bin");
}

std::shared_ptr<platform::Recognition> PocketsphinxRecognizer::begin(const std::string& /*language*/, Report report) {
  // The one model serves every language; without it nothing can be recognized.
  std::error_code error;
  if (!std::filesystem::exists(model_dir_ / "en-us.lm.bin", error)) return nullptr;
  return std::make_shared<SphinxRecognition>(decoder_, std::move(report));
}

}  // namespace vesk::linux_ui
