#pragma once
// On-device recognition with PocketSphinx and the US English model Debian
// ships. The decoder is loaded once, off the main thread, by the first
// recording's audio, and reused: only one recording runs at a time.
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/speech_recognizer.h"

struct ps_decoder_s;

namespace vesk::linux_ui {

class PocketsphinxRecognizer final : public platform::SpeechRecognizer {
 public:
  explicit PocketsphinxRecognizer(std::filesystem::path model_dir = "/usr/share/pocketsphinx/model/en-us");
  ~PocketsphinxRecognizer() override;

  bool has_model(const std::string& language) const override;
  std::shared_ptr<platform::Recognition> begin(const std::string& language, Report report) override;

  struct Decoder;

 private:
  std::filesystem::path model_dir_;
  std::shared_ptr<Decoder> decoder_;
};

}  // namespace vesk::linux_ui
