#pragma once
// A bridge request and the reply that answers it exactly once.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"

namespace vesk::bridge {

// Every key and value is a string; anything else never reaches a handler.
using Request = std::map<std::string, std::string>;

// The map of strings in `body`, or nullopt when the body is anything else.
std::optional<Request> request_from_body(const std::optional<Json>& body);

// Optional string at `key`.
std::optional<std::string> field(const Request& request, const std::string& key);

// A reply-style request's callback. Answering twice is impossible: later
// answers are ignored. A Reply dropped without an answer answers with
// neither a value nor an error (as a request does whose answerer is gone),
// so the page's promise never hangs.
class Reply {
 public:
  // value, error: at most one is set; neither set is a valid (empty) answer.
  using Sink = std::function<void(std::optional<Json> value, std::optional<std::string> error)>;

  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void value(Json v) const { send(std::move(v), std::nullopt); }
  void error(std::string text) const { send(std::nullopt, std::move(text)); }
  // Neither value nor error (a failed snapshot answers this way).
  void empty() const { send(std::nullopt, std::nullopt); }
  bool answered() const { return !state_ || state_->answered; }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
      if (!answered && sink) sink(std::nullopt, std::nullopt);
    }
    Sink sink;
    bool answered = false;
  };
  void send(std::optional<Json> v, std::optional<std::string> e) const {
    if (!state_ || state_->answered) return;
    state_->answered = true;
    auto sink = std::move(state_->sink);
    state_->sink = nullptr;
    if (sink) sink(std::move(v), std::move(e));
  }
  std::shared_ptr<State> state_;
};

}  // namespace vesk::bridge
