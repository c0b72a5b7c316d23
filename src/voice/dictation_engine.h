#pragma once
// The dictation engine: one recording at a time from the chosen microphone
// into the recognizer, with every transcript and the recording's end
// reported on the main thread, and late reports of older recordings dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/loop.h"
#include "platform/audio_capture.h"
#include "platform/speech_recognizer.h"
#include "voice/dictation.h"

namespace vesk::voice {

struct Permissions {
  std::function<std::string()> microphone;  // "allowed", "denied" or "not-asked"
  std::function<std::string()> speech;
  std::function<void(std::function<void()> done)> request;
};

class DictationEngine final : public Dictation {
 public:
  DictationEngine(EventLoop& loop, platform::AudioCapture& capture, platform::SpeechRecognizer& recognizer,
                  Permissions permissions);
  ~DictationEngine() override;

  std::string microphone_state() const override { return permissions_.microphone(); }
  std::string speech_state() const override { return permissions_.speech(); }
  bool on_device_supported(const std::string& language) const override { return recognizer_.has_model(language); }
  void request_access(std::function<void()> done) override { permissions_.request(std::move(done)); }
  std::vector<InputDevice> input_devices() const override;

  bool running() const override { return current_.has_value(); }
  void set_callbacks(OnText on_text, OnEnd on_end) override;
  std::optional<std::string> start(const std::string& language, const std::string& device) override;
  void stop(bool cancel) override;

 private:
  struct Recording {
    std::uint64_t id;
    std::shared_ptr<platform::Recognition> recognition;
    std::unique_ptr<platform::AudioStream> stream;  // absent once draining
  };
  void reported(std::uint64_t recording, const std::optional<std::string>& text, bool final, bool failed);
  void lost(std::uint64_t recording);
  void finish(const std::optional<std::string>& message);

  EventLoop& loop_;
  platform::AudioCapture& capture_;
  platform::SpeechRecognizer& recognizer_;
  Permissions permissions_;
  OnText on_text_;
  OnEnd on_end_;
  std::optional<Recording> current_;
  std::uint64_t next_recording_ = 1;
  std::shared_ptr<DictationEngine*> self_;
};

}  // namespace vesk::voice
