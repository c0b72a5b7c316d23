// The main loop on a real GMainContext, the executor handing results to it,
// and GErrors turned into the program's own errors.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "support/turn_until.h"
#include "base/executor.h"
#include "linux/gerror.h"
#include "linux/glib_loop.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;

using namespace std::chrono_literals;

TEST(GlibLoop, PostingFromTheMainThreadRunsOnALaterTurn) {
  GlibLoop loop;
  // Outside any turn of the loop, and inside one (where the thread owns the
  // context): never inside the call.
  std::vector<std::string> log;
  // Posted outside any turn, so it must not run before the next line.
  loop.post_from_any_thread([&] { log.push_back("outside"); });
  log.push_back("after outside");
  loop.post([&] {
    loop.post_from_any_thread([&] { log.push_back("inside"); });
    log.push_back("after inside");
  });
  // Each post runs after the code that made it, whether that code ran outside the loop or inside a
  // posted task.
  ASSERT_TRUE(turn_until([&] { return log.size() == 4; }));
  EXPECT_EQ(log[0], "after outside");
  EXPECT_EQ(log[1], "outside");
  EXPECT_EQ(log[2], "after inside");
  EXPECT_EQ(log[3], "inside");
}

TEST(GlibLoop, PostsFromWorkerThreadsAllArriveOnTheMainThreadInTheirOrder) {
  GlibLoop loop;
  const auto main = std::this_thread::get_id();
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::map<int, std::vector<int>> seen;
  int off_main = 0;
  int arrived = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Four threads post 250 tasks each, 1000 in all. seen, off_main and arrived are plain, because
    // the test requires every task to run on the main thread.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        loop.post_from_any_thread([&, t, i] {
          if (std::this_thread::get_id() != main) ++off_main;
          seen[t].push_back(i);
          ++arrived;
        });
      }
    });
  }
  // All threads are joined before the loop turns, so every task is already queued.
  for (auto& th : threads) th.join();
  ASSERT_TRUE(turn_until([&] { return arrived == kThreads * kEach; }));
  EXPECT_EQ(off_main, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    // Order is checked only within each thread, since tasks from different threads may interleave.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
}

TEST(GlibLoop, ACancelledTimerNeverRunsAndOthersDo) {
  GlibLoop loop;
  bool cancelled_ran = false;
  bool kept_ran = false;
  const TimePoint start = loop.now();
  TimePoint kept_at{};
  // Cancelled at once, long before its 5 ms are up.
  const TimerId cancelled = loop.schedule(5ms, [&] { cancelled_ran = true; });
  loop.schedule(30ms, [&] {
    kept_ran = true;
    kept_at = loop.now();
  });
  loop.cancel(cancelled);
  ASSERT_TRUE(turn_until([&] { return kept_ran; }));
  EXPECT_FALSE(cancelled_ran);
  // The kept timer runs no earlier than its 30 ms, measured on the loop's own clock.
  EXPECT_GE(kept_at - start, 30ms);
  // Cancelling a timer that has run is harmless.
  loop.cancel(cancelled);
}

TEST(Executor, ResultsComeBackOnTheGlibMainThread) {
  GlibLoop loop;
  // Two worker threads take eight jobs, and each job returns the id of the thread it ran on.
  Executor executor(loop, 2);
  const auto main = std::this_thread::get_id();
  std::vector<std::pair<std::thread::id, std::thread::id>> got;  // worker, delivery
  for (int i = 0; i < 8; ++i) {
    executor.run<std::thread::id>([] { return std::this_thread::get_id(); },
                                  [&](std::thread::id worker) { got.emplace_back(worker, std::this_thread::get_id()); });
  }
  ASSERT_TRUE(turn_until([&] { return got.size() == 8; }));
  for (const auto& [worker, delivered] : got) {
    EXPECT_NE(worker, main);
    // Work runs off the main thread, and every result is delivered on it.
    EXPECT_EQ(delivered, main);
  }
}

TEST(GError, KeepsTextCodeAndDomain) {
  GError* raw = nullptr;
  g_set_error(&raw, g_quark_from_static_string("vesk-test-error-quark"), 7, "disk %s", "full");
  // The message is the formatted text, and the domain is the quark's string.
  const Error error = take_error(raw);
  EXPECT_EQ(error.message, "disk full");
  EXPECT_EQ(error.code, 7);
  EXPECT_EQ(error.domain, "vesk-test-error-quark");

  GErrorSlot slot;
  gchar* contents = nullptr;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/vesk/file", &contents, nullptr, slot.out()));
  GCharPtr owned(contents);
  ASSERT_TRUE(slot);
  // Taking from a GErrorSlot empties it, as checked below.
  const Error missing = take_error(slot);
  EXPECT_EQ(missing.domain, "g-file-error-quark");
  EXPECT_EQ(missing.code, G_FILE_ERROR_NOENT);
  EXPECT_NE(missing.message.find("/nonexistent/vesk/file"), std::string::npos);
  EXPECT_FALSE(slot);

  // A null error still yields an Error, carrying the fallback message.
  const Error unexplained = take_error(static_cast<GError*>(nullptr), "no reason given");
  EXPECT_EQ(unexplained.message, "no reason given");
}

}  // namespace
}  // namespace vesk::linux_ui

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
