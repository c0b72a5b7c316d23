// Scripts for a web view that is loading wait for its page; a page whose
// process ended answers every waiting script with a failure.
#include "bridge/script_queue.h"

#include <gtest/gtest.h>

namespace vesk::bridge {
namespace {

struct Page {
  std::vector<std::string> ran;
  std::vector<ScriptQueue::Done> answers;  // finished callbacks not yet called
  ScriptQueue queue{[this](const std::string& script, ScriptQueue::Done finished) {
    ran.push_back(script);
    if (finished) answers.push_back(std::move(finished));
  }};
};

TEST(ScriptQueue, ScriptsForALoadingPageRunInOrderOnceItRuns) {
  Page page;
  std::vector<std::optional<Json>> results;
  page.queue.evaluate("first", nullptr);
  page.queue.evaluate("probe", [&](std::optional<Json> r) { results.push_back(r); });
  page.queue.evaluate("second", nullptr);
  EXPECT_TRUE(page.ran.empty());
  EXPECT_EQ(page.queue.held(), 3u);

  page.queue.page_running();
  EXPECT_EQ(page.ran, (std::vector<std::string>{"first", "probe", "second"}));
  ASSERT_EQ(page.answers.size(), 1u);
  page.answers[0](Json(true));
  EXPECT_EQ(results, std::vector<std::optional<Json>>{Json(true)});

  // While running, scripts go through at once; a reload holds them again.
  page.queue.evaluate("third", nullptr);
  page.queue.page_loading();
  page.queue.evaluate("fourth", nullptr);
  EXPECT_EQ(page.ran.back(), "third");
  page.queue.page_running();
  EXPECT_EQ(page.ran.back(), "fourth");
}

TEST(ScriptQueue, AnEndedProcessFailsWaitingScriptsOnceAndLaterOnesAtOnce) {
  Page page;
  page.queue.page_running();
  int in_flight_calls = 0;
  std::optional<Json> in_flight_result = Json("unset");
  page.queue.evaluate("sent", [&](std::optional<Json> r) {
    ++in_flight_calls;
    in_flight_result = r;
  });
  page.queue.page_loading();
  int held_calls = 0;
  page.queue.evaluate("held", [&](std::optional<Json> r) { held_calls += r ? 100 : 1; });
  page.queue.evaluate("event", nullptr);

  page.queue.process_ended();
  EXPECT_EQ(in_flight_calls, 1);
  EXPECT_EQ(in_flight_result, std::nullopt);
  EXPECT_EQ(held_calls, 1);
  EXPECT_EQ(page.queue.held(), 0u);
  // The engine's own late answer for the script already failed is dropped.
  ASSERT_EQ(page.answers.size(), 1u);
  page.answers[0](Json(true));
  EXPECT_EQ(in_flight_calls, 1);

  bool failed_now = false;
  page.queue.evaluate("after", [&](std::optional<Json> r) { failed_now = !r; });
  EXPECT_TRUE(failed_now);
  EXPECT_EQ(page.ran, std::vector<std::string>{"sent"});

  // A reload brings the page back.
  page.queue.page_loading();
  page.queue.evaluate("again", nullptr);
  page.queue.page_running();
  EXPECT_EQ(page.ran.back(), "again");
}

}  // namespace
}  // namespace vesk::bridge
