#include "linux/pulse_capture.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <array>
#include <chrono>
#include <cstdint>

namespace vesk::linux_ui {

namespace {

constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, 16000, 1};
// 64 ms of audio per read: small enough for prompt partial results.
constexpr std::size_t kFrames = 1024;
constexpr auto kListTimeout = std::chrono::seconds(2);

struct FreeMainloop {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct UnrefContext {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct UnrefOperation {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
struct FreeSimple {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};

// Reads and hands on audio on a thread of its own until it is destroyed or
// the source goes away.
class PulseStream final : public platform::AudioStream {
 public:
  PulseStream(std::unique_ptr<pa_simple, FreeSimple> simple, platform::AudioCapture::OnAudio on_audio,
              std::function<void()> on_lost)
      : simple_(std::move(simple)), on_audio_(std::move(on_audio)), on_lost_(std::move(on_lost)) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~PulseStream() override {
    thread_.request_stop();
    thread_.join();
  }

 private:
  void run(const std::stop_token& stop) {
    std::array<std::int16_t, kFrames> buffer{};
    while (!stop.stop_requested()) {
      int error = 0;
      if (pa_simple_read(simple_.get(), buffer.data(), sizeof buffer, &error) < 0) {
        if (!stop.stop_requested()) on_lost_();
        return;
      }
      on_audio_(buffer);
    }
  }

  std::unique_ptr<pa_simple, FreeSimple> simple_;
  platform::AudioCapture::OnAudio on_audio_;
  std::function<void()> on_lost_;
  std::jthread thread_;
};

}  // namespace

std::vector<platform::AudioSource> PulseCapture::sources() const {
  std::vector<platform::AudioSource> found;
  std::unique_ptr<pa_mainloop, FreeMainloop> loop(pa_mainloop_new());
  if (!loop) return found;
  std::unique_ptr<pa_context, UnrefContext> context(pa_context_new(pa_mainloop_get_api(loop.get()), "vesk"));
  if (!context || pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return found;
  const auto give_up = std::chrono::steady_clock::now() + kListTimeout;
  // One turn of the private loop, waiting at most 100 ms; false once the
  // time is up or the loop failed.
  const auto turn = [&] {
    return std::chrono::steady_clock::now() < give_up && pa_mainloop_prepare(loop.get(), 100000) >= 0 &&
           pa_mainloop_poll(loop.get()) >= 0 && pa_mainloop_dispatch(loop.get()) >= 0;
  };
  while (pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())) || !turn()) return found;
  }
  struct State {
    std::vector<platform::AudioSource>* out;
    bool done = false;
  } state{&found};
  std::unique_ptr<pa_operation, UnrefOperation> op(pa_context_get_source_info_list(
      context.get(),
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* s = static_cast<State*>(data);
        if (eol) {
          s->done = true;
          return;
        }
        // Monitors of outputs are no microphones.
        if (info->monitor_of_sink != PA_INVALID_INDEX) return;
        s->out->push_back({info->name ? info->name : "", info->description ? info->description : ""});
      },
      &state));
  while (op && !state.done && turn()) {}
  if (!state.done) found.clear();
  return found;
}

std::unique_ptr<platform::AudioStream> PulseCapture::start(const std::string& source, OnAudio on_audio,
                                                           std::function<void()> on_lost) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(kFrames * sizeof(std::int16_t));
  int error = 0;
  std::unique_ptr<pa_simple, FreeSimple> simple(pa_simple_new(nullptr, "Vesk", PA_STREAM_RECORD,
                                                              source.empty() ? nullptr : source.c_str(), "Dictation",
                                                              &kSpec, nullptr, &attr, &error));
  if (!simple) return nullptr;
  return std::make_unique<PulseStream>(std::move(simple), std::move(on_audio), std::move(on_lost));
}

}  // namespace vesk::linux_ui
