/*
 * Runs one dictation at a time by pairing a recognition session with an audio capture stream, and
 * reports text and the end through the stored callbacks. Recognizer and capture callbacks may come
 * from any thread, so they post to the loop and reach reported() or lost() only through a weak
 * pointer to self_, tagged with the recording's id. Reports from an older recording, or after
 * destruction, are dropped. Every end goes through finish(), which clears the recording before
 * on_end runs.
 */
#include "voice/dictation_engine.h"

namespace vesk::voice {

namespace {

constexpr const char* kNotAllowed = "Allow the microphone and speech recognition for Vesk in System Settings.";
constexpr const char* kUnavailable = "Speech recognition is not available right now.";
constexpr const char* kNoMicrophone = "The microphone could not start.";
constexpr const char* kStopped = "Dictation stopped.";

}  // namespace

DictationEngine::DictationEngine(EventLoop& loop, platform::AudioCapture& capture,
                                 platform::SpeechRecognizer& recognizer, Permissions permissions)
    : loop_(loop),
      capture_(capture),
      recognizer_(recognizer),
      permissions_(std::move(permissions)),
      self_(std::make_shared<DictationEngine*>(this)) {}

DictationEngine::~DictationEngine() {
  // The end callback is cleared first, so destruction reports no end.
  on_end_ = nullptr;
  stop(true);
}

std::vector<InputDevice> DictationEngine::input_devices() const {
  std::vector<InputDevice> devices;
  // Sources without a name or a description are left out; the source name serves as the device
  // uid.
  for (auto& s : capture_.sources())
    if (!s.name.empty() && !s.description.empty()) devices.push_back({s.name, s.description});
  return devices;
}

void DictationEngine::set_callbacks(OnText on_text, OnEnd on_end) {
  on_text_ = std::move(on_text);
  on_end_ = std::move(on_end);
}

std::optional<std::string> DictationEngine::start(const std::string& language, const std::string& device) {
  // A running recording is cancelled first, which reports its end through on_end.
  stop(true);
  if (permissions_.microphone() != "allowed" || permissions_.speech() != "allowed") return kNotAllowed;

  // Ids only grow, so a late report can never match a newer recording.
  const std::uint64_t id = next_recording_++;
  std::weak_ptr<DictationEngine*> weak = self_;
  EventLoop* loop = &loop_;
  // Reports hop to the main thread, where the recording's id tells a late
  // report of an older recording from one of this recording.
  auto recognition =
      recognizer_.begin(language, [weak, loop, id](std::optional<std::string> text, bool final, bool failed) {
        loop->post_from_any_thread([weak, id, text = std::move(text), final, failed] {
          if (auto self = weak.lock()) (*self)->reported(id, text, final, failed);
        });
      });
  // Without a recognition session, nothing has been started yet.
  if (!recognition) return kUnavailable;

  // A stored device that is not connected records from the default source.
  std::string source;
  for (const auto& s : capture_.sources())
    if (!device.empty() && s.name == device) source = s.name;
  auto stream = capture_.start(
      source, [recognition](std::span<const std::int16_t> samples) { recognition->feed(samples); },
      [weak, loop, id] {
        loop->post_from_any_thread([weak, id] {
          if (auto self = weak.lock()) (*self)->lost(id);
        });
      });
  if (!stream) {
    // The session already begun is cancelled, so a failed microphone leaves no recognition
    // running.
    recognition->cancel();
    return kNoMicrophone;
  }
  current_ = Recording{id, std::move(recognition), std::move(stream)};
  return std::nullopt;
}

void DictationEngine::stop(bool cancel) {
  if (!current_) return;
  // Audio stops in both cases; only a cancel ends the recording here.
  current_->stream.reset();
  if (!cancel) {
    // Draining: the recognizer's final report ends the recording.
    current_->recognition->end_audio();
    return;
  }
  current_->recognition->cancel();
  finish(std::nullopt);
}

void DictationEngine::reported(std::uint64_t recording, const std::optional<std::string>& text, bool final,
                               bool failed) {
  if (!current_ || current_->id != recording) return;
  // Both interim and final text go to on_text.
  if (text && on_text_) on_text_(*text, final);
  // The page may have stopped or restarted dictation from the text event.
  if (!current_ || current_->id != recording) return;
  // A final report ends the recording normally even when it also failed; a failed report that is
  // not final ends it with the stopped message.
  if (final) {
    finish(std::nullopt);
  } else if (failed) {
    finish(kStopped);
  }
}

void DictationEngine::lost(std::uint64_t recording) {
  if (!current_ || current_->id != recording) return;
  // A lost capture cancels recognition and ends the recording with the stopped message.
  current_->recognition->cancel();
  finish(kStopped);
}

void DictationEngine::finish(const std::optional<std::string>& message) {
  // Cleared before on_end, so the callback may start a new recording.
  current_.reset();
  if (on_end_) on_end_(message);
}

}  // namespace vesk::voice
