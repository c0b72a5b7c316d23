#include "bridge/script_queue.h"

namespace vesk::bridge {

void ScriptQueue::evaluate(std::string script, Done done) {
  switch (state_) {
    case State::Running: run({std::move(script), std::move(done)}); return;
    case State::Loading: held_.push_back({std::move(script), std::move(done)}); return;
    case State::Ended:
      if (done) done(std::nullopt);
      return;
  }
}

void ScriptQueue::page_loading() { state_ = State::Loading; }

void ScriptQueue::page_running() {
  state_ = State::Running;
  // A script may start a new load; whatever follows it waits for that one.
  while (!held_.empty() && state_ == State::Running) {
    Held next = std::move(held_.front());
    held_.erase(held_.begin());
    run(std::move(next));
  }
}

void ScriptQueue::process_ended() {
  state_ = State::Ended;
  std::vector<Done> failed;
  for (auto& [ticket, done] : in_flight_) failed.push_back(std::move(done));
  in_flight_.clear();
  for (auto& held : held_) {
    if (held.done) failed.push_back(std::move(held.done));
  }
  held_.clear();
  for (auto& done : failed) done(std::nullopt);
}

void ScriptQueue::run(Held entry) {
  if (!entry.done) {
    run_(entry.script, nullptr);
    return;
  }
  const auto ticket = next_ticket_++;
  in_flight_.emplace(ticket, std::move(entry.done));
  // The engine may answer after the process ended; that answer was already
  // given as a failure and is dropped here.
  run_(entry.script, [this, ticket](std::optional<Json> result) {
    auto it = in_flight_.find(ticket);
    if (it == in_flight_.end()) return;
    auto done = std::move(it->second);
    in_flight_.erase(it);
    done(std::move(result));
  });
}

}  // namespace vesk::bridge
