/*
 * Checks Task coroutines on a ManualLoop's virtual clock. sleep_for resumes only when advance()
 * reaches its timer, awaited tasks run in sequence, and spawned tasks interleave by wake time. The
 * callback awaiter resumes once, and a cancelled timer is skipped.
 */
#include "base/manual_loop.h"
#include "base/task.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk {
namespace {

using namespace std::chrono_literals;

Task<int> wait_and_return(ManualLoop& loop, Duration d, int v, std::vector<int>& log) {
  co_await sleep_for(loop, d);
  log.push_back(v);
  co_return v;
}

Task<void> chain(ManualLoop& loop, std::vector<int>& log, int& sum) {
  // The second sleep starts only after the first resumes, so it ends at 20s in total.
  int a = co_await wait_and_return(loop, 15s, 1, log);
  int b = co_await wait_and_return(loop, 5s, 2, log);
  sum = a + b;
}

TEST(Task, SleepsOnVirtualTimeAndResumesInOrder) {
  ManualLoop loop;
  std::vector<int> log;
  int sum = 0;
  spawn(chain(loop, log, sum));
  loop.advance(14s);
  EXPECT_TRUE(log.empty());
  loop.advance(1s);
  EXPECT_EQ(log, std::vector<int>{1});
  loop.advance(5s);
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
  EXPECT_EQ(sum, 3);
  EXPECT_FALSE(loop.has_pending_timers());
}

TEST(Task, TwoTasksInterleave) {
  ManualLoop loop;
  std::vector<int> log;
  spawn(wait_and_return(loop, 10s, 1, log));
  // The 3s sleeper wakes first, so one advance to 10s logs 2 before 1.
  spawn(wait_and_return(loop, 3s, 2, log));
  loop.advance(10s);
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

Task<void> await_callback(std::function<void(std::string)>& pending, std::string& got) {
  got = co_await callback<std::string>([&](std::function<void(std::string)> done) { pending = done; });
}

TEST(Task, CallbackAwaiterResumesOnceWithTheValue) {
  std::function<void(std::string)> pending;
  std::string got;
  auto task = await_callback(pending, got);
  EXPECT_FALSE(task.done());
  pending("first");
  pending("second");  // ignored
  EXPECT_TRUE(task.done());
  EXPECT_EQ(got, "first");
}

TEST(ManualLoop, CancelledTimerNeverRuns) {
  ManualLoop loop;
  int runs = 0;
  auto id = loop.schedule(1s, [&] { ++runs; });
  loop.schedule(2s, [&] { ++runs; });
  // Only the 1s timer is cancelled, so advancing 3s runs the 2s timer alone.
  loop.cancel(id);
  loop.advance(3s);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vesk
