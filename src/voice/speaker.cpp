#include "voice/speaker.h"

namespace vesk::voice {

Speaker::Speaker(EventLoop& loop, std::shared_ptr<platform::SpeechOutput> output)
    : loop_(loop), output_(std::move(output)), self_(std::make_shared<Speaker*>(this)) {
  std::weak_ptr<Speaker*> weak = self_;
  EventLoop* l = &loop_;
  output_->set_report([weak, l](platform::UtteranceId utterance, bool finished) {
    l->post_from_any_thread([weak, utterance, finished] {
      if (auto self = weak.lock()) (*self)->reported(utterance, finished);
    });
  });
}

Speaker::~Speaker() {
  // Silence whatever is still being spoken; nobody is told any more.
  on_end_ = nullptr;
  stop();
}

void Speaker::speak(const std::string& text, const std::string& language, const std::string& id) {
  stop();
  const platform::UtteranceId utterance = next_utterance_++;
  current_ = Current{utterance, id};
  output_->speak(utterance, text, language);
}

void Speaker::stop() {
  if (!current_) return;
  // Cleared before the synthesizer reports the cancellation, so that report
  // finds nothing to end.
  auto id = std::move(current_->id);
  current_.reset();
  output_->stop();
  if (on_end_) on_end_(id, false);
}

void Speaker::reported(platform::UtteranceId utterance, bool finished) {
  if (!current_ || current_->utterance != utterance) return;
  end(finished);
}

void Speaker::end(bool finished) {
  auto id = std::move(current_->id);
  current_.reset();
  if (on_end_) on_end_(id, finished);
}

}  // namespace vesk::voice
