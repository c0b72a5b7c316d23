#pragma once
// The person is asked one consent question at a time. Requests for the
// calendar, tasks, location, the microphone and speech can all arrive
// together (two pages, a connector switch and dictation at once); their
// questions wait in line, in the order asked, and a question whose answer is
// already known when its turn comes (the person answered the same question
// just before, or in the privacy window) is not asked again: it gets the
// stored answer, so every request and the store agree.
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

#include "base/loop.h"
#include "bridge/consent_store.h"
#include "platform/consent_prompt.h"

namespace vesk::bridge {

// The consent store's name for what `kind` asks about.
std::string_view consent_name(platform::ConsentKind kind);

class ConsentQueue final : public platform::ConsentPrompt {
 public:
  // `store` and `prompt` must outlive the queue.
  ConsentQueue(EventLoop& loop, const ConsentStore& store, platform::ConsentPrompt& prompt);

  // The question goes up at once when none is on screen, else when its turn
  // comes. `done` runs once, on a later turn of the loop: with the person's
  // answer, or with the stored one when the question had been answered by
  // the time its turn came. The caller keeps the answer before its `done`
  // returns, so the next question in line sees it.
  void ask(platform::ConsentKind kind, std::function<void(bool allowed)> done) override;

  // Questions waiting for their turn, the one on screen included.
  std::size_t pending() const { return waiting_.size() + (asking_ ? 1 : 0); }

 private:
  struct Question {
    platform::ConsentKind kind;
    std::function<void(bool)> done;
  };
  void next();

  EventLoop& loop_;
  const ConsentStore& store_;
  platform::ConsentPrompt& prompt_;
  std::deque<Question> waiting_;
  bool asking_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::bridge
