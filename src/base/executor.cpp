/*
 * Worker threads take jobs from one shared ready deque under a single mutex. A job with a queue
 * name goes straight to ready only when that name is not in busy_; otherwise it waits in waiting_,
 * and advance moves the next one to ready after the running one ends. The destructor expires the
 * alive token, takes all pending jobs out, wakes and joins every thread.
 */
#include "base/executor.h"

#include <algorithm>

namespace vesk {

Executor::Executor(EventLoop& loop, unsigned threads) : loop_(loop) {
  // A count of zero still gets one worker.
  threads_.reserve(std::max(1u, threads));
  for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { work_loop(); });
}

Executor::~Executor() {
  // Expired first, so results already posted to the loop find it gone and are dropped.
  alive_.reset();
  std::deque<Job> dropped;
  std::map<std::string, std::deque<Job>> dropped_waiting;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(ready_);
    dropped_waiting.swap(waiting_);
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  // The dropped jobs' captures (replies among them) are released here, on
  // the main thread, outside the lock.
}

void Executor::submit(std::optional<std::string> queue, std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    Job job{std::move(queue), std::move(fn)};
    if (job.queue) {
      // The queue already has a job ready or running; this one waits behind it.
      if (busy_.contains(*job.queue)) {
        waiting_[*job.queue].push_back(std::move(job));
        return;
      }
      busy_.insert(*job.queue);
    }
    ready_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Executor::advance(const std::string& queue) {
  auto it = waiting_.find(queue);
  if (it == waiting_.end()) {
    // Nothing waiting: the name leaves busy_, so the next submit goes straight to ready.
    busy_.erase(queue);
    return;
  }
  ready_.push_back(std::move(it->second.front()));
  it->second.pop_front();
  if (it->second.empty()) waiting_.erase(it);
  wake_.notify_one();
}

void Executor::work_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (stopping_) return;
    Job job = std::move(ready_.front());
    ready_.pop_front();
    ++running_;
    lock.unlock();
    job.fn();
    job.fn = nullptr;  // its captures go before the queue moves on
    lock.lock();
    --running_;
    if (job.queue) advance(*job.queue);
    // idle() also needs busy_ empty, so wait_idle wakes only once every named queue has drained.
    if (idle()) idle_.notify_all();
  }
}

void Executor::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return idle() || stopping_; });
}

}  // namespace vesk
