#pragma once
// Blocking work (a keyring call, a file read, a download's hashing) on worker
// threads, its result handed back to the main loop:
//
//   executor.run<Value>([] { return blocking(); }, [](Value v) { use(v); });
//   executor.run_in_order<Value>("slot", work, done);
//
// on_done runs on the main thread, on a later turn of the loop. Work given
// to run_in_order with the same queue name runs one piece at a time, in the
// order it was given; different queues and plain run() work run side by
// side.
//
// Destroying the executor (on the main thread) drops the work that has not
// started, waits for the work that has, and drops every result not yet
// delivered: nothing reaches an owner that is gone. Work must therefore end
// on its own in bounded time.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/loop.h"

namespace vesk {

class Executor {
 public:
  Executor(EventLoop& loop, unsigned threads);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  template <typename R>
  void run(std::function<R()> work, std::function<void(R)> on_done) {
    submit(std::nullopt, wrap(std::move(work), std::move(on_done)));
  }

  template <typename R>
  void run_in_order(std::string queue, std::function<R()> work, std::function<void(R)> on_done) {
    submit(std::move(queue), wrap(std::move(work), std::move(on_done)));
  }

  // Blocks until no work is waiting or running. Results may still be on
  // their way to the loop.
  void wait_idle();

 private:
  struct Job {
    std::optional<std::string> queue;
    std::function<void()> fn;
  };

  template <typename R>
  std::function<void()> wrap(std::function<R()> work, std::function<void(R)> on_done) {
    return [work = std::move(work), on_done = std::move(on_done), &loop = loop_,
            alive = std::weak_ptr<bool>(alive_)]() mutable {
      auto result = std::make_shared<R>(work());
      // The token is only read on the main thread, where the executor dies.
      loop.post_from_any_thread([alive, on_done = std::move(on_done), result] {
        if (alive.expired()) return;
        on_done(std::move(*result));
      });
    };
  }

  void submit(std::optional<std::string> queue, std::function<void()> fn);
  void work_loop();
  // With the lock held: the queue's next job becomes ready, or the queue
  // is free again.
  void advance(const std::string& queue);
  bool idle() const { return ready_.empty() && running_ == 0 && busy_.empty(); }

  EventLoop& loop_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool stopping_ = false;
  std::deque<Job> ready_;
  // Queues with a job ready or running; the jobs behind it wait here.
  std::set<std::string> busy_;
  std::map<std::string, std::deque<Job>> waiting_;
  std::size_t running_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace vesk
