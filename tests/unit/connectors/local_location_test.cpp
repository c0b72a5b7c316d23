/*
 * Tests a location connector that asks a location source for one fix, names the place through a
 * geocoder and returns a coarse JSON document. A manually stepped loop drives it, with a fake
 * source, geocoder and consent prompt. run() yields an awaitable whose done() and result() are
 * checked after the loop advances, and source.report() delivers a fix or a failure. Concurrent
 * runs share one source request and one 15-second wait that each new caller restarts, and nothing
 * is kept between rounds. Without consent run() fails at once, while request() asks the prompt
 * once for all queued work.
 */
#include "connectors/local_location.h"

#include <gtest/gtest.h>

#include "fakes.h"

namespace vesk::connectors {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The failure document that timed-out and failed rounds are expected to produce; it is compared as
// exact text.
constexpr const char* kNoFix = R"({"error":"macOS could not find this Mac's location right now.","ok":false})";

// A fix more precise than the document keeps, so both the two-decimal rounding and the accuracy
// minimum show in the result.
platform::LocationFix berlin_fix() {
  return {.latitude = 52.51667, .longitude = 13.38333, .accuracy = 65, .time = at("2025-03-04T08:59:30")};
}

struct Location : ::testing::Test {
  // Consent is granted up front so the shared fixture's runs reach the source without a prompt;
  // tests needing other consent build their own LocalLocation.
  Location() { consent.set("location", true); }

  ManualLoop loop;
  FakeLocationSource source{loop};
  FakeGeocoder geocoder{loop};
  bridge::ConsentStore consent;
  FakeConsentPrompt prompt{loop};
  // Declared last so every fake it takes by reference is already constructed.
  LocalLocation location{loop, source, geocoder, consent, prompt, fixed_clock()};
};

TEST_F(Location, WithoutPermissionItFailsAtOnceAndAsksNothing) {
  // Both an empty store and an explicit refusal count as no permission for run(): it finishes
  // synchronously, with no loop step.
  for (bool denied : {false, true}) {
    bridge::ConsentStore other;
    if (denied) other.set("location", false);
    LocalLocation l{loop, source, geocoder, other, prompt, fixed_clock()};
    auto run = l.run();
    ASSERT_TRUE(run.done());
    EXPECT_EQ(run.result().text, R"({"error":"Vesk is not allowed to use Location Services on this Mac.","ok":false})");
  }
  // Neither pass touched the source or raised a prompt; only request() asks for consent, as the
  // queued-requests test shows.
  EXPECT_EQ(source.requests, 0);
  EXPECT_TRUE(prompt.questions.empty());
}

TEST_F(Location, TheDocumentIsCoarseAndNamesThePlace) {
  geocoder.place = platform::Place{"Berlin", "Berlin", "Germany", "Europe/Berlin"};
  auto run = location.run();
  source.report(berlin_fix());
  loop.run_until_idle();
  ASSERT_TRUE(run.done());
  // 52.51667 rounds to 52.52 and 13.38333 to 13.38, accuracy 65 is raised to the 1000 m minimum,
  // keys come out sorted and the slash in the zone is escaped.
  EXPECT_EQ(run.result(), (ConnectorResult{true, R"({"accuracy_meters":1000,"country":"Germany","latitude":52.52,)"
                                                 R"("locality":"Berlin","longitude":13.38,)"
                                                 R"("measured_at":"2025-03-04T08:59:30+01:00","region":"Berlin",)"
                                                 R"("time_zone":"Europe\/Berlin"})"}));
  // The geocoder gets the position as measured, not the rounded one.
  ASSERT_EQ(geocoder.asked.size(), 1u);
  EXPECT_EQ(geocoder.asked[0], std::make_pair(52.51667, 13.38333));
}

TEST_F(Location, WithoutAPlaceTheDocumentHasTheDesktopsZone) {
  // With no place on the geocoder, the document leaves out country, region and locality and falls
  // back to the desktop's time zone.
  auto run = location.run();
  source.report(platform::LocationFix{
      .latitude = -33.865, .longitude = 151.2094, .accuracy = 1500.4, .time = at("2025-03-04T08:00")});
  loop.run_until_idle();
  // -33.865 rounds away from zero to -33.87, and 1500.4 m rounds to 1500.
  EXPECT_EQ(run.result().text, R"({"accuracy_meters":1500,"latitude":-33.87,"longitude":151.21,)"
                               R"("measured_at":"2025-03-04T08:00:00+01:00","time_zone":"Europe\/Berlin"})");
}

TEST_F(Location, CoarseningRoundsHalvesAwayFromZeroAndFloorsTheAccuracy) {
  // Accuracy rounds to the nearest metre (1000.5 gives 1001) and is clamped between 1000 and 1e15,
  // so a negative value gets the minimum; -0.004 rounds to -0.0, which EXPECT_DOUBLE_EQ treats as
  // equal to 0.
  struct Case {
    double latitude, accuracy;
    double expected_latitude;
    long long expected_accuracy;
  } cases[] = {{52.51667, 65, 52.52, 1000},  {-33.865, 1500.4, -33.87, 1500}, {0.005, -1, 0.01, 1000},
               {-0.004, 1000.4, -0.0, 1000}, {89.999, 1000.5, 90, 1001},      {12.344, 2e20, 12.34, 1000000000000000}};
  for (const auto& c : cases) {
    // document() is static, so coarsening is checked without the loop; longitude 0 and no place
    // keep the rest of the document out of the way.
    auto doc = LocalLocation::document({c.latitude, 0, c.accuracy, at("2025-03-04")}, std::nullopt, kZone);
    EXPECT_DOUBLE_EQ(doc["latitude"].get<double>(), c.expected_latitude) << c.latitude;
    EXPECT_EQ(doc["accuracy_meters"].get<long long>(), c.expected_accuracy) << c.accuracy;
  }
}

TEST_F(Location, ConcurrentCallersShareOneRequestAndOneFix) {
  auto first = location.run();
  // The second caller arrives mid-wait and joins the pending request instead of starting another.
  loop.advance(3s);
  auto second = location.run();
  EXPECT_EQ(source.requests, 1);
  source.report(berlin_fix());
  loop.run_until_idle();
  ASSERT_TRUE(first.done() && second.done());
  // Both callers receive the same document built from the single fix.
  EXPECT_EQ(first.result(), second.result());
  EXPECT_TRUE(first.result().ok);

  // Nothing is kept: the next call asks again.
  auto third = location.run();
  // The counter rising to 2 shows the finished round cleared its state.
  EXPECT_EQ(source.requests, 2);
  source.report(berlin_fix());
  loop.run_until_idle();
  EXPECT_TRUE(third.done());
}

TEST_F(Location, EachNewCallerExtendsTheSharedWait) {
  auto first = location.run();
  loop.advance(5s);
  auto second = location.run();
  loop.advance(14s);  // 19 s after the first, 14 s after the second
  EXPECT_FALSE(first.done());
  EXPECT_FALSE(second.done());
  // Twenty seconds after the first call and fifteen after the second, the shared wait expires and
  // both callers fail, still from one request.
  loop.advance(1s);
  ASSERT_TRUE(first.done() && second.done());
  EXPECT_EQ(first.result().text, kNoFix);
  EXPECT_EQ(second.result().text, kNoFix);
  EXPECT_EQ(source.requests, 1);
}

TEST_F(Location, AServiceErrorFailsEveryWaitingCallerAtOnce) {
  auto first = location.run();
  auto second = location.run();
  // A missing fix stands for a service error and ends the round at once rather than at the
  // time-out.
  source.report(std::nullopt);
  loop.run_until_idle();
  ASSERT_TRUE(first.done() && second.done());
  EXPECT_EQ(first.result().text, kNoFix);
  EXPECT_EQ(second.result().text, kNoFix);
  loop.advance(20s);  // the stale time-outs do nothing
  EXPECT_EQ(source.requests, 1);
}

TEST_F(Location, AFixAfterTheTimeOutIsDroppedAndTheNextCallAsksAgain) {
  auto late = location.run();
  // With no other caller, the wait ends fifteen seconds after the call.
  loop.advance(15s);
  ASSERT_TRUE(late.done());
  source.report(berlin_fix());
  loop.run_until_idle();
  EXPECT_EQ(late.result().text, kNoFix);
  // The late fix was never geocoded, because the round it answered was already over.
  EXPECT_TRUE(geocoder.asked.empty());

  auto next = location.run();
  // A fresh round sends a fresh request; the dropped fix did not count for it.
  EXPECT_EQ(source.requests, 2);
  source.report(berlin_fix());
  loop.run_until_idle();
  EXPECT_TRUE(next.result().ok);
}

TEST_F(Location, RequestsQueuedBeforeTheAnswerAllRunInOrderOnce) {
  bridge::ConsentStore fresh;
  LocalLocation l{loop, source, geocoder, fresh, prompt, fixed_clock()};
  std::vector<int> ran;
  // With no recorded consent, request() queues each callback and raises the prompt only for the
  // first.
  l.request([&] { ran.push_back(1); });
  l.request([&] { ran.push_back(2); });
  ASSERT_EQ(prompt.questions.size(), 1u);  // one dialog serves both
  EXPECT_EQ(prompt.questions[0].kind, platform::ConsentKind::location);
  loop.run_until_idle();
  // Running the loop alone changes nothing while the question is open.
  EXPECT_TRUE(ran.empty());
  prompt.answer(true);
  loop.run_until_idle();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The answer is recorded, so state() reports it afterwards.
  EXPECT_EQ(l.state(), "allowed");
}

}  // namespace
}  // namespace vesk::connectors
