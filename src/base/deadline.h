#pragma once
// Awaiting an operation with a time limit on the loop's clock:
//
//   std::optional<T> v = co_await with_deadline<T>(loop, 15s, [&](std::function<void(T)> done) {
//     start_something(done);
//   });
//   std::optional<T> v = co_await with_deadline(loop, 15s, some_task());
//
// nullopt means the limit passed first. Whichever comes first decides; the
// other finds the answer given and is dropped, so an operation that finishes
// late touches nothing of the awaiting task. `done` must be called on the
// main thread; it may be called at once, before the start returns.
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/loop.h"
#include "base/task.h"

namespace vesk {

template <typename T>
class DeadlineAwaiter {
 public:
  using Starter = std::function<void(std::function<void(T)>)>;

  DeadlineAwaiter(EventLoop& loop, Duration limit, Starter start)
      : loop_(loop), limit_(limit), start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }

  // false (do not suspend) when the operation answered while it was started.
  bool await_suspend(std::coroutine_handle<> h) {
    auto state = state_;
    state->waiting = h;
    state->timer = loop_.schedule(limit_, [state] {
      if (state->settled) return;
      state->settled = true;
      state->waiting.resume();
    });
    start_([state, &loop = loop_](T value) {
      if (state->settled) return;
      state->settled = true;
      loop.cancel(state->timer);
      state->value.emplace(std::move(value));
      if (!state->starting) state->waiting.resume();
    });
    state->starting = false;
    return !state->settled;
  }

  std::optional<T> await_resume() { return std::move(state_->value); }

 private:
  struct State {
    bool starting = true;
    bool settled = false;
    TimerId timer = 0;
    std::coroutine_handle<> waiting;
    std::optional<T> value;
  };
  EventLoop& loop_;
  Duration limit_;
  Starter start_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <typename T>
DeadlineAwaiter<T> with_deadline(EventLoop& loop, Duration limit, typename DeadlineAwaiter<T>::Starter start) {
  return DeadlineAwaiter<T>(loop, limit, std::move(start));
}

namespace detail {

template <typename T>
Task<void> deliver(Task<T> task, std::function<void(T)> done) {
  done(co_await task);
}

}  // namespace detail

// A task that outlives its limit keeps running to its end on its own; its
// value is then dropped.
template <typename T>
DeadlineAwaiter<T> with_deadline(EventLoop& loop, Duration limit, Task<T> task) {
  auto owned = std::make_shared<Task<T>>(std::move(task));
  return DeadlineAwaiter<T>(loop, limit, [owned](std::function<void(T)> done) {
    spawn(detail::deliver(std::move(*owned), std::move(done)));
  });
}

}  // namespace vesk
