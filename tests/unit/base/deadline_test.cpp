/*
 * Checks with_deadline on a ManualLoop whose virtual clock moves only on advance(). Helper
 * coroutines await either a callback-driven operation or a Task under a limit, and record in an
 * Outcome whether, when and how often they resumed and what they got. The cases are an answer in
 * time, the limit winning at exactly its time, an answer given while starting, a task outliving
 * its limit, and an operation whose own answer is empty.
 */
#include "base/deadline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/manual_loop.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// The coroutines fill this in. resumes counts resumptions so that a second delivery would show up,
// and at holds the loop time at resumption.
struct Outcome {
  bool resumed = false;
  int resumes = 0;
  std::optional<std::string> value;
  TimePoint at{};
};

Task<void> await_limited(ManualLoop& loop, Duration limit, std::function<void(std::string)>& pending,
                         Outcome& out) {
  // The operation stores its completion in pending, so the test decides when or whether it
  // answers. An empty optional result means the limit fired first.
  out.value = co_await with_deadline<std::string>(loop, limit, [&](std::function<void(std::string)> done) {
    pending = std::move(done);
  });
  out.resumed = true;
  ++out.resumes;
  out.at = loop.now();
}

TEST(Deadline, AnAnswerInTimeWinsAndTheTimerIsGone) {
  ManualLoop loop;
  std::function<void(std::string)> pending;
  Outcome out;
  auto task = await_limited(loop, 15s, pending, out);
  loop.advance(14s);
  ASSERT_FALSE(out.resumed);
  pending("shot");
  EXPECT_EQ(out.value, "shot");
  EXPECT_EQ(out.at, TimePoint(14s));
  // Winning cancels the limit's timer, so the later advance past 15s cannot resume a second time.
  EXPECT_FALSE(loop.has_pending_timers());
  loop.advance(10s);
  EXPECT_EQ(out.resumes, 1);
}

TEST(Deadline, TheLimitWinsAtExactlyItsTimeAndALateAnswerIsDropped) {
  ManualLoop loop;
  std::function<void(std::string)> pending;
  Outcome out;
  auto task = await_limited(loop, 15s, pending, out);
  // Advancing 15s minus 1ns leaves the timer one nanosecond short, and the next 1ns reaches
  // exactly 15s.
  loop.advance(15s - 1ns);
  EXPECT_FALSE(out.resumed);
  loop.advance(1ns);
  ASSERT_TRUE(out.resumed);
  EXPECT_EQ(out.value, std::nullopt);
  EXPECT_EQ(out.at, TimePoint(15s));
  EXPECT_TRUE(task.done());
  // The stored completion is still callable after the time-out, and calling it changes neither the
  // count nor the value.
  pending("too late");
  EXPECT_EQ(out.resumes, 1);
  EXPECT_EQ(out.value, std::nullopt);
}

Task<void> await_immediate(ManualLoop& loop, Outcome& out) {
  // done is called twice before the lambda returns, and only the first value reaches the caller.
  out.value = co_await with_deadline<std::string>(loop, 1s, [](std::function<void(std::string)> done) {
    done("at once");
    done("twice");
  });
  out.resumed = true;
  ++out.resumes;
}

TEST(Deadline, AnAnswerGivenWhileStartingNeedsNoLoopTurn) {
  ManualLoop loop;
  Outcome out;
  auto task = await_immediate(loop, out);
  EXPECT_TRUE(task.done());
  EXPECT_EQ(out.value, "at once");
  EXPECT_EQ(out.resumes, 1);
  EXPECT_FALSE(loop.has_pending_timers());
}

Task<int> slow_value(ManualLoop& loop, Duration d, int v, bool& finished) {
  co_await sleep_for(loop, d);
  finished = true;
  co_return v;
}

Task<void> await_task(ManualLoop& loop, Duration limit, Duration takes, bool& finished,
                      std::optional<std::optional<int>>& out) {
  // In the Task form, the outer optional stays unset until a decision is made. The inner optional
  // is nullopt on a time-out.
  out = co_await with_deadline(loop, limit, slow_value(loop, takes, 7, finished));
}

TEST(Deadline, ATaskIsAwaitedOrOutlivesItsLimitOnItsOwn) {
  struct Case {
    Duration takes;
    std::optional<int> expected;
    TimePoint decided;
  } cases[] = {
      {1s, 7, TimePoint(1s)},
      {5s, std::nullopt, TimePoint(2s)},
  };
  for (const auto& c : cases) {
    ManualLoop loop;
    bool finished = false;
    std::optional<std::optional<int>> out;
    auto task = await_task(loop, 2s, c.takes, finished, out);
    // This advances to 1ns before the expected decision. With takes 1s that is 1s-1ns. With takes
    // 5s, the 2s limit decides, so it is 2s-1ns.
    loop.advance(c.decided - loop.now() - 1ns);
    EXPECT_FALSE(out.has_value());
    loop.advance(1ns);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.expected);
    // A task past its limit still runs to its end, touching nothing of ours.
    loop.advance(10s);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(loop.has_pending_timers());
  }
}

// The shape of a capture with a limit: the operation itself may answer
// "nothing", which the caller folds together with the time-out.
Task<void> capture_like(ManualLoop& loop, std::function<void(std::optional<int>)>& pending,
                        std::optional<int>& out, bool& resumed) {
  out = (co_await with_deadline<std::optional<int>>(
             loop, 15s, [&](std::function<void(std::optional<int>)> done) { pending = std::move(done); }))
            .value_or(std::nullopt);
  resumed = true;
}

TEST(Deadline, AnOperationThatAnswersNothingIsNotATimeOut) {
  ManualLoop loop;
  std::function<void(std::optional<int>)> pending;
  std::optional<int> out = 1;
  bool resumed = false;
  auto task = capture_like(loop, pending, out, resumed);
  // The operation's own nullopt resumes the caller at once and cancels the timer, with no time
  // advanced.
  pending(std::nullopt);
  EXPECT_TRUE(resumed);
  EXPECT_EQ(out, std::nullopt);
  EXPECT_FALSE(loop.has_pending_timers());
}

}  // namespace
}  // namespace vesk
