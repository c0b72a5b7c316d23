#include "bridge/consent_queue.h"

#include <utility>

namespace vesk::bridge {

std::string_view consent_name(platform::ConsentKind kind) {
  switch (kind) {
    case platform::ConsentKind::events: return "events";
    case platform::ConsentKind::reminders: return "reminders";
    case platform::ConsentKind::location: return "location";
    case platform::ConsentKind::microphone: return "microphone";
    case platform::ConsentKind::speech: return "speech";
  }
  return "";
}

ConsentQueue::ConsentQueue(EventLoop& loop, const ConsentStore& store, platform::ConsentPrompt& prompt)
    : loop_(loop), store_(store), prompt_(prompt) {}

void ConsentQueue::ask(platform::ConsentKind kind, std::function<void(bool allowed)> done) {
  waiting_.push_back({kind, std::move(done)});
  next();
}

void ConsentQueue::next() {
  while (!asking_ && !waiting_.empty()) {
    Question question = std::move(waiting_.front());
    waiting_.pop_front();
    const std::string state = store_.state(consent_name(question.kind));
    if (state != ConsentStore::kNotAsked) {
      // Answered while it waited: the answer as it stands is this
      // request's answer too.
      loop_.post([done = std::move(question.done), allowed = state == ConsentStore::kAllowed] {
        if (done) done(allowed);
      });
      continue;
    }
    asking_ = true;
    prompt_.ask(question.kind,
                [this, alive = std::weak_ptr<bool>(alive_), done = std::move(question.done)](bool allowed) {
                  if (alive.expired()) return;
                  asking_ = false;
                  // The caller keeps the answer first: the questions behind this one
                  // read it when their turn comes.
                  if (done) done(allowed);
                  next();
                });
  }
}

}  // namespace vesk::bridge
