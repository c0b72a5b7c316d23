#pragma once
// The app's own consent dialog in memory.
#include <functional>
#include <vector>

#include "base/loop.h"
#include "platform/consent_prompt.h"

namespace vesk::testing {

// Holds every question until the test answers it.
class FakeConsentPrompt final : public platform::ConsentPrompt {
 public:
  explicit FakeConsentPrompt(EventLoop& loop) : loop_(loop) {}
  struct Question {
    platform::ConsentKind kind;
    std::function<void(bool)> done;
  };
  std::vector<Question> questions;

  void ask(platform::ConsentKind kind, std::function<void(bool)> done) override {
    questions.push_back({kind, std::move(done)});
  }
  // The person answers the oldest open question.
  void answer(bool allowed) {
    auto q = std::move(questions.front());
    questions.erase(questions.begin());
    loop_.post([done = std::move(q.done), allowed] { done(allowed); });
  }

 private:
  EventLoop& loop_;
};

}  // namespace vesk::testing
