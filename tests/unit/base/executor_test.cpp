/*
 * Checks Executor, which runs work on worker threads and hands each result to a callback on the
 * ManualLoop. Pieces given to run() may overlap, while run_in_order() pieces that share a queue
 * name run one at a time and in order. Latch lets a test hold a worker inside a piece and wait for
 * it from the main thread. Other cases cover results dropped when the Executor is destroyed and
 * destruction waiting for running work.
 */
#include "base/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/manual_loop.h"

namespace vesk {
namespace {

// A one-shot signal between threads.
class Latch {
 public:
  // Sets the flag under the mutex but notifies after releasing it, so woken waiters do not at once
  // meet a held lock.
  void open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(m_);
    return open_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(Executor, WorkRunsOffTheMainThreadAndItsResultOnALaterLoopTurn) {
  ManualLoop loop;
  Executor executor(loop, 2);
  const auto main = std::this_thread::get_id();
  std::optional<std::thread::id> worker;
  std::optional<std::thread::id> delivered_on;
  executor.run<std::thread::id>([] { return std::this_thread::get_id(); },
                                [&](std::thread::id id) {
                                  worker = id;
                                  delivered_on = std::this_thread::get_id();
                                });
  // wait_idle lets the worker finish, yet the result callback has not run, because delivery needs
  // a loop turn.
  executor.wait_idle();
  EXPECT_FALSE(worker.has_value());  // not before the loop runs
  loop.run_until_idle();
  ASSERT_TRUE(worker.has_value());
  EXPECT_NE(*worker, main);
  EXPECT_EQ(delivered_on, main);
}

TEST(Executor, OneQueueRunsOnePieceAtATimeWhileOthersPassIt) {
  ManualLoop loop;
  Executor executor(loop, 2);
  Latch first_running, release_first, other_done;
  std::atomic<bool> second_started = false;
  std::atomic<bool> first_finished_before_second = false;
  std::vector<std::string> delivered;
  executor.run_in_order<std::string>(
      "slot",
      [&] {
        first_running.open();
        release_first.wait();
        return std::string("first");
      },
      [&](std::string s) { delivered.push_back(s); });
  // Waiting until the first piece is inside its body makes the slot busy before the second piece
  // is queued.
  first_running.wait();
  executor.run_in_order<std::string>(
      "slot",
      [&] {
        second_started = true;
        // This records whether the first piece had already been released when the second piece
        // began.
        first_finished_before_second = release_first.is_open();
        return std::string("second");
      },
      [&](std::string s) { delivered.push_back(s); });
  // Given after the second, and still it runs first: the slot is busy.
  executor.run_in_order<std::string>(
      "other slot",
      [&] {
        other_done.open();
        return std::string("other");
      },
      [&](std::string s) { delivered.push_back(s); });
  // The other slot finishes while the first piece still blocks, so a busy queue holds up only its
  // own name.
  other_done.wait();
  EXPECT_FALSE(second_started);
  release_first.open();
  executor.wait_idle();
  loop.run_until_idle();
  EXPECT_TRUE(second_started);
  EXPECT_TRUE(first_finished_before_second);
  // The other slot's result may reach the loop before or after the first:
  // only one slot's results keep an order.
  ASSERT_EQ(std::erase(delivered, std::string("other")), 1u);
  EXPECT_EQ(delivered, (std::vector<std::string>{"first", "second"}));
}

TEST(Executor, ManyPiecesOfOneQueueKeepTheirOrderAndNeverOverlap) {
  ManualLoop loop;
  Executor executor(loop, 4);
  std::atomic<int> in_flight = 0;
  std::atomic<int> most = 0;
  std::mutex m;
  std::vector<int> ran;
  std::vector<int> delivered;
  for (int i = 0; i < 200; ++i) {
    executor.run_in_order<int>(
        "slot",
        [&, i] {
          // most keeps the highest number of same-slot pieces running at once. Any overlap would
          // raise it above 1.
          most = std::max(most.load(), ++in_flight);
          {
            // ran is shared across worker threads and needs the lock. delivered is filled only by
            // loop callbacks.
            std::lock_guard lock(m);
            ran.push_back(i);
          }
          --in_flight;
          return i;
        },
        [&](int v) { delivered.push_back(v); });
    // Unordered work between them keeps the other workers busy.
    executor.run<int>([] { return 0; }, [](int) {});
  }
  executor.wait_idle();
  loop.run_until_idle();
  EXPECT_EQ(most, 1);
  ASSERT_EQ(ran.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[i], i);
  EXPECT_EQ(delivered, ran);
}

TEST(Executor, ResultsOnTheirWayWhenTheExecutorDiesAreDropped) {
  ManualLoop loop;
  bool delivered = false;
  std::atomic<bool> ran = false;
  {
    Executor executor(loop, 1);
    executor.run<int>(
        [&] {
          ran = true;
          return 1;
        },
        [&](int) { delivered = true; });
    // The piece has run, but its result is still waiting for the loop when the executor goes out
    // of scope, so the later loop turn delivers nothing.
    executor.wait_idle();
  }
  EXPECT_TRUE(ran);
  loop.run_until_idle();
  EXPECT_FALSE(delivered);
}

TEST(Executor, DestructionWaitsForRunningWork) {
  ManualLoop loop;
  Latch started, release;
  std::atomic<bool> finished = false;
  auto executor = std::make_unique<Executor>(loop, 1);
  executor->run<int>(
      [&] {
        started.open();
        release.wait();
        finished = true;
        return 0;
      },
      [](int) {});
  started.wait();
  // The work is released from another thread while the destructor waits.
  std::thread opener([&] { release.open(); });
  // reset() returns only after the blocked piece has set finished, and the next check relies on
  // that.
  executor.reset();
  EXPECT_TRUE(finished);
  opener.join();
}

}  // namespace
}  // namespace vesk
