#pragma once
// Scripts for one web view, held while its page is loading and run in the
// order they were issued once it runs. A page whose web process ended fails
// every script that waits for a result, so no caller waits forever.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vesk::bridge {

class ScriptQueue {
 public:
  // nullopt: the script failed or its page is gone.
  using Done = std::function<void(std::optional<Json>)>;
  // Runs one script in the page now; `finished` is empty for scripts whose
  // result nobody waits for, else it must be called once.
  using Runner = std::function<void(const std::string& script, Done finished)>;

  enum class State { Loading, Running, Ended };

  explicit ScriptQueue(Runner run) : run_(std::move(run)) {}

  // Runs now when the page runs, else later. `done` may be empty.
  void evaluate(std::string script, Done done);

  // A new document is on its way: hold scripts until it runs.
  void page_loading();
  // The document has loaded: run what was held, in order.
  void page_running();
  // The web process ended: fail every script that waits, now and until the
  // next load; scripts without a result are dropped with their page.
  void process_ended();

  State state() const { return state_; }
  std::size_t held() const { return held_.size(); }

 private:
  struct Held {
    std::string script;
    Done done;
  };
  void run(Held entry);

  Runner run_;
  State state_ = State::Loading;
  std::vector<Held> held_;
  // Scripts handed to the page that have not answered yet, by ticket.
  std::map<std::uint64_t, Done> in_flight_;
  std::uint64_t next_ticket_ = 0;
};

}  // namespace vesk::bridge
