#pragma once
// Coroutine tasks that run on the main thread and give it up only while they
// wait. A Task starts at once; awaiting it resumes the awaiter when it ends;
// dropping it lets it run to its end on its own (fire and forget).
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/loop.h"

namespace vesk {

template <typename T>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  bool detached = false;

  std::suspend_never initial_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { std::terminate(); }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& p = h.promise();
      if (p.continuation) return p.continuation;
      if (p.detached) h.destroy();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
};

// The handle a Task owns: dropping a running task detaches it instead of
// destroying the coroutine under its feet.
template <typename Promise>
class TaskHandle {
 public:
  TaskHandle(TaskHandle&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  TaskHandle& operator=(TaskHandle&&) = delete;
  ~TaskHandle() {
    if (!handle_) return;
    if (handle_.done()) handle_.destroy();
    else handle_.promise().detached = true;
  }

  bool done() const { return !handle_ || handle_.done(); }
  bool await_ready() const noexcept { return handle_.done(); }
  void await_suspend(std::coroutine_handle<> awaiter) noexcept { handle_.promise().continuation = awaiter; }

 protected:
  explicit TaskHandle(std::coroutine_handle<Promise> h) : handle_(h) {}
  std::coroutine_handle<Promise> handle_;
};

template <typename T>
struct ValuePromise;
struct VoidPromise;

}  // namespace detail

template <typename T>
class [[nodiscard]] Task : public detail::TaskHandle<detail::ValuePromise<T>> {
 public:
  using promise_type = detail::ValuePromise<T>;
  explicit Task(std::coroutine_handle<promise_type> h) : detail::TaskHandle<promise_type>(h) {}

  T await_resume() { return std::move(*this->handle_.promise().value); }
  // The result of a task that has finished.
  T& result() { return *this->handle_.promise().value; }
};

template <>
class [[nodiscard]] Task<void> : public detail::TaskHandle<detail::VoidPromise> {
 public:
  using promise_type = detail::VoidPromise;
  explicit Task(std::coroutine_handle<promise_type> h) : detail::TaskHandle<promise_type>(h) {}

  void await_resume() {}
};

namespace detail {

template <typename T>
struct ValuePromise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() { return Task<T>(std::coroutine_handle<ValuePromise>::from_promise(*this)); }
  void return_value(T v) { value.emplace(std::move(v)); }
};

struct VoidPromise : PromiseBase {
  Task<void> get_return_object() { return Task<void>(std::coroutine_handle<VoidPromise>::from_promise(*this)); }
  void return_void() {}
};

}  // namespace detail

// Lets a task run to its end without anyone awaiting it.
template <typename T>
void spawn(Task<T> task) {
  (void)task;  // the destructor detaches a task that is still running
}

// co_await sleep_for(loop, d): resumes on the main loop after d.
class SleepAwaiter {
 public:
  SleepAwaiter(EventLoop& loop, Duration d) : loop_(loop), delay_(d) {}
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    loop_.schedule(delay_, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  EventLoop& loop_;
  Duration delay_;
};

inline SleepAwaiter sleep_for(EventLoop& loop, Duration d) { return SleepAwaiter(loop, d); }

// Bridges a callback API into a coroutine:
//   T value = co_await callback<T>([](std::function<void(T)> done) { start(done); });
// `done` must be called once, on the main thread. If it is never called the
// awaiting task never resumes.
template <typename T>
class CallbackAwaiter {
 public:
  using Starter = std::function<void(std::function<void(T)>)>;
  explicit CallbackAwaiter(Starter start) : start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    auto state = state_;
    start_([state, h](T value) mutable {
      if (state->fired) return;
      state->fired = true;
      state->value.emplace(std::move(value));
      h.resume();
    });
  }
  T await_resume() { return std::move(*state_->value); }

 private:
  struct State {
    bool fired = false;
    std::optional<T> value;
  };
  Starter start_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

template <typename T>
CallbackAwaiter<T> callback(typename CallbackAwaiter<T>::Starter start) {
  return CallbackAwaiter<T>(std::move(start));
}

}  // namespace vesk
