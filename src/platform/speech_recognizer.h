#pragma once
// A streaming, on-device speech recognizer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vesk::platform {

// One recording's recognition. feed() may be called on the capture thread.
class Recognition {
 public:
  virtual ~Recognition() = default;
  virtual void feed(std::span<const std::int16_t> samples) = 0;
  // No more audio: the last report is final.
  virtual void end_audio() = 0;
  // Nothing more is reported.
  virtual void cancel() = 0;
};

class SpeechRecognizer {
 public:
  // Any thread: a transcript (none when the report has no text), whether it
  // is the last one, whether recognition failed.
  using Report = std::function<void(std::optional<std::string> text, bool final, bool failed)>;
  virtual ~SpeechRecognizer() = default;
  // Whether a model for `language` is installed.
  virtual bool has_model(const std::string& language) const = 0;
  // Starts recognizing `language` (or the default language without a model
  // for it); nullptr when no model can be loaded at all.
  virtual std::shared_ptr<Recognition> begin(const std::string& language, Report report) = 0;
};

}  // namespace vesk::platform
