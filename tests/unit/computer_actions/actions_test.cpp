// "mac_action" on fakes and a virtual clock: what each action posts, in what
// order and with which pauses, and how every malformed input is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/manual_loop.h"
#include "base/tool_json.h"
#include "computer/tools.h"
#include "support/fake_apps.h"
#include "support/fake_input.h"
#include "support/fake_screen.h"
#include "unit/computer_actions/harness.h"

namespace vesk::computer {
namespace {

using namespace std::chrono_literals;
using testing::FakeApps;
using testing::FakeInput;
using testing::FakeScreen;
using testing::PostedInput;
using Lines = std::vector<std::string>;

// The failure messages the action returns; tests compare out.text with tool_failure_json of one of
// these, so a change to the wording in the action must be made here too.
constexpr const char* kNeedPoint = "Take a screenshot first, then give x and y inside it.";
constexpr const char* kBadScroll = "Scroll by 1 to 50 lines; positive scrolls down.";
constexpr const char* kBadText = "Give 1 to 2000 characters to type.";
constexpr const char* kBadKeys = "Give a key such as return, or a combination such as cmd+c.";
constexpr const char* kChooseAction = "Choose an action.";

// Fixture over ActionHarness. It starts with the editor in front, a fake screen that answers every
// capture with a solid 1280 x 800 image, and state as after a wider screenshot, so pixels map to
// points at 1.5.
class ActTest : public ActionHarness {
 protected:
  ActTest() {
    // The blocked-app test lists exactly this id, so that test depends on it.
    apps.front = platform::RunningApp{.pid = 77, .id = "org.example.Editor.desktop", .name = "Editor"};
    screen.auto_answer = platform::Capture{.pixels = testing::solid_pixels(1280, 800, 0x336699)};
    as_after_wide_screenshot();
  }

  // As after a screenshot of a 2049-point-wide display, 1366 pixels wide.
  // (Every successful action takes a new screenshot of the fake 1280-point
  // display, so tables of cases set this again before each case.)
  void as_after_wide_screenshot() {
    // With 1.5 points per pixel, pixel 100,200 maps to point 150,300, and the far corner 1366,768
    // maps to 2049,1152; the pointer tables expect these values.
    state.shot_size = {1366, 768};
    state.points_per_pixel = 1.5;
  }

};

TEST_F(ActTest, MalformedInputFailsWithItsMessageAndPostsNothing) {
  // Each case pairs raw JSON with the message it must fail with. The cases cover a missing or
  // non-string action, unknown or wrongly cased names, and missing, non-numeric or out-of-shot
  // points. They also cover scroll amounts outside 1..50 after truncation, empty or non-string
  // text, and key strings with only a modifier, an empty or blank part, two plain keys or an
  // unknown name.
  const struct {
    const char* input;
    std::string message;
  } cases[] = {
      {R"({})", kChooseAction},
      {R"([])", kChooseAction},
      {R"({"x": 1, "y": 2})", kChooseAction},
      {R"({"action": 5})", kChooseAction},
      {R"({"action": null})", kChooseAction},
      {R"({"action": "tap"})", "Unknown action tap."},
      {R"({"action": "Click", "x": 1, "y": 1})", "Unknown action Click."},
      {R"({"action": ""})", "Unknown action ."},
      {R"({"action": "click"})", kNeedPoint},
      {R"({"action": "click", "x": 10})", kNeedPoint},
      {R"({"action": "click", "x": "10", "y": 10})", kNeedPoint},
      {R"({"action": "click", "x": null, "y": 10})", kNeedPoint},
      {R"({"action": "click", "x": -1, "y": 10})", kNeedPoint},
      {R"({"action": "click", "x": 1366.5, "y": 10})", kNeedPoint},
      {R"({"action": "double_click", "x": 10, "y": 768.01})", kNeedPoint},
      {R"({"action": "right_click", "x": 10, "y": -0.1})", kNeedPoint},
      {R"({"action": "move", "x": [1], "y": 1})", kNeedPoint},
      {R"({"action": "drag", "x": 1, "y": 1, "to_x": 5})", kNeedPoint},
      {R"({"action": "drag", "x": 1, "y": 1, "to_x": 5, "to_y": 900})", kNeedPoint},
      {R"({"action": "drag", "to_x": 5, "to_y": 5})", kNeedPoint},
      {R"({"action": "scroll"})", kBadScroll},
      {R"({"action": "scroll", "amount": 0})", kBadScroll},
      {R"({"action": "scroll", "amount": 0.9})", kBadScroll},
      {R"({"action": "scroll", "amount": -0.9})", kBadScroll},
      {R"({"action": "scroll", "amount": 51})", kBadScroll},
      {R"({"action": "scroll", "amount": -51})", kBadScroll},
      {R"({"action": "scroll", "amount": 1e300})", kBadScroll},
      {R"({"action": "scroll", "amount": "3"})", kBadScroll},
      {R"({"action": "scroll", "amount": false, "x": 5, "y": 5})", kBadScroll},
      {R"({"action": "type"})", kBadText},
      {R"({"action": "type", "text": ""})", kBadText},
      {R"({"action": "type", "text": 42})", kBadText},
      {R"({"action": "key"})", kBadKeys},
      {R"({"action": "key", "keys": 13})", kBadKeys},
      {R"({"action": "key", "keys": ""})", kBadKeys},
      {R"({"action": "key", "keys": "shift"})", kBadKeys},
      {R"({"action": "key", "keys": "cmd+"})", kBadKeys},
      {R"({"action": "key", "keys": "a+b"})", kBadKeys},
      {R"({"action": "key", "keys": "cmd+ +c"})", kBadKeys},
      {R"({"action": "key", "keys": "hyper+c"})", kBadKeys},
      {R"({"action": "key", "keys": "cmd+plus"})", kBadKeys},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Cleared per case so a failure points at the case that posted. Screen requests, flushes and
    // settles are not cleared, so the checks after the loop cover all cases together.
    input.posted.clear();
    const Output out = run(c.input);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, tool_failure_json(c.message));
    EXPECT_FALSE(out.image.has_value());
    EXPECT_TRUE(input.posted.empty()) << input.log().front();
  }
  // No refused input reaches a flush, the settle wait or a screenshot.
  EXPECT_TRUE(screen.requests.empty());
  EXPECT_EQ(input.flushes, 0);
  EXPECT_EQ(input.settles, 0);
}

TEST_F(ActTest, TextOverTwoThousandCharactersIsRefused) {
  // 2001 ASCII letters are one over the limit and post nothing.
  EXPECT_EQ(run(Json{{"action", "type"}, {"text", std::string(2001, 'a')}}).text, tool_failure_json(kBadText));
  EXPECT_TRUE(input.posted.empty());
  // Characters are what a reader sees: 2000 accented letters written with
  // combining marks are 4000 code units and still allowed.
  std::string combined;
  // Each "e" plus a combining acute is one character for the limit but two UTF-16 units. So 2000
  // of them pass and go out as 4000 units in 250 chunks of 16.
  for (int i = 0; i < 2000; ++i) combined += "e\xCC\x81";
  const Output out = run(Json{{"action", "type"}, {"text", combined}});
  EXPECT_TRUE(out.ok) << out.text;
  EXPECT_EQ(input.posted.size(), 4000u / 16u);
}

TEST_F(ActTest, EveryPointerActionNeedsAScreenshotFirst) {
  // With a 0 x 0 shot size, no point lies inside the screenshot, not even 0,0.
  state.shot_size = {0, 0};
  for (const char* action : {"click", "double_click", "right_click", "move", "drag", "scroll"}) {
    SCOPED_TRACE(action);
    // One input carries every field any of these actions might read, so only the action name
    // varies between runs.
    const Json in = {{"action", action}, {"x", 0}, {"y", 0}, {"to_x", 0}, {"to_y", 0}, {"amount", 1}};
    const Output out = run(in);
    if (std::string(action) == "scroll") {
      // A scroll without a point still scrolls where the pointer is.
      EXPECT_TRUE(out.ok);
      // Amount 1 posts as -1, and no move is posted because the point was not inside the
      // screenshot.
      EXPECT_EQ(input.log(), Lines{"scroll -1,0"});
      input.posted.clear();
    } else {
      EXPECT_EQ(out.text, tool_failure_json(kNeedPoint));
      EXPECT_TRUE(input.posted.empty());
    }
  }
}

TEST_F(ActTest, WithoutAccessibilityNothingHappensAtAll) {
  // Accessibility is checked before focus is handed back: the counter stays at 0, and neither
  // input nor screen is touched.
  input.is_allowed = false;
  int focus_returns = 0;
  state.return_focus = [&](const RunSettings&) -> Task<void> {
    ++focus_returns;
    co_return;
  };
  const Output out = run(R"({"action": "click", "x": 10, "y": 10})");
  EXPECT_EQ(out.text, tool_failure_json("Accessibility is off for Vesk, so it cannot control this Mac."));
  EXPECT_EQ(focus_returns, 0);
  EXPECT_TRUE(input.posted.empty());
  EXPECT_TRUE(screen.requests.empty());
}

TEST_F(ActTest, BlockedAppInFrontStopsEveryActionAfterFocusReturns) {
  // Blocking is by app id, and the fixture's front app has exactly this id.
  ctx.settings.blocked = {"org.example.Editor.desktop"};
  int focus_returns = 0;
  state.return_focus = [&](const RunSettings&) -> Task<void> {
    ++focus_returns;
    co_return;
  };
  for (const char* in : {R"({"action": "move", "x": 10, "y": 10})", R"({"action": "type", "text": "hi"})",
                         R"({})"}) {
    SCOPED_TRACE(in);
    EXPECT_EQ(run(in).text,
              tool_failure_json("The app in front is blocked for the assistant. Ask the person to switch apps."));
  }
  // All three runs handed focus back, the empty object included. So the blocked check comes after
  // focus returns and before the input is parsed, and "{}" gets the blocked message rather than
  // kChooseAction.
  EXPECT_EQ(focus_returns, 3);
  EXPECT_TRUE(input.posted.empty());
}

TEST_F(ActTest, FocusIsHandedBackBeforeAnyEvent) {
  // Handing focus back takes 300 ms of virtual time. At 299 ms nothing is posted; at 300 ms the
  // click's three events (move, down, up) go out, stamped 300 ms.
  state.return_focus = [this](const RunSettings&) -> Task<void> { co_await sleep_for(loop, 300ms); };
  auto task = act(ctx, *parse_json(R"({"action": "click", "x": 10, "y": 10})"));
  loop.advance(299ms);
  EXPECT_TRUE(input.posted.empty());
  loop.advance(1ms);
  EXPECT_EQ(input.posted.size(), 3u);
  EXPECT_EQ(input.posted.front().time, TimePoint{} + 300ms);
}

TEST_F(ActTest, PointerActionsMapPixelsToPointsAndPostTheirSequences) {
  const struct {
    const char* input;
    Lines posted;
  } cases[] = {
      {R"({"action": "move", "x": 100, "y": 200})", {"move 150,300"}},
      {R"({"action": "click", "x": 100, "y": 200})", {"move 150,300", "down left 150,300 #1", "up left 150,300 #1"}},
      {R"({"action": "double_click", "x": 100, "y": 200})",
       {"move 150,300", "down left 150,300 #1", "up left 150,300 #1", "down left 150,300 #2", "up left 150,300 #2"}},
      {R"({"action": "right_click", "x": 100, "y": 200})",
       {"move 150,300", "down right 150,300 #1", "up right 150,300 #1"}},
      // Both edges of the screenshot are inside it; fractions are not rounded.
      {R"({"action": "click", "x": 1366, "y": 768})", {"move 2049,1152", "down left 2049,1152 #1", "up left 2049,1152 #1"}},
      {R"({"action": "move", "x": 0, "y": 0.5})", {"move 0,0.75"}},
      // true and false read as 1 and 0.
      {R"({"action": "move", "x": true, "y": false})", {"move 1.5,0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    input.posted.clear();
    // Reset each time because every successful run takes a new screenshot of the 1280-point fake
    // display and leaves points_per_pixel at 1.
    as_after_wide_screenshot();
    const Output out = run(c.input);
    EXPECT_TRUE(out.ok) << out.text;
    EXPECT_EQ(input.log(), c.posted);
    // All events of a click go out together, with no pause between them.
    for (const auto& e : input.posted) EXPECT_EQ(e.time, input.posted.front().time);
  }
}

TEST_F(ActTest, DragPressesAtTheStartAndMovesInTwelveStepsSixteenMillisecondsApart) {
  // In points, the drag runs from 15,30 to 195,30.75 (each pixel times 1.5), a span of 180 by
  // 0.75.
  const Output out = run(R"({"action": "drag", "x": 10, "y": 20, "to_x": 130, "to_y": 20.5})");
  ASSERT_TRUE(out.ok) << out.text;
  const auto& posted = input.posted;
  ASSERT_EQ(posted.size(), 14u);
  EXPECT_EQ(FakeInput::describe(posted.front()), "down left 15,30 #1");
  // Step k lies k/12 of the way along, so step 6 is at 105,30.375. The first step goes out with
  // the press and each later one 16 ms after the previous, so step 12 is at 176 ms and the release
  // at 192 ms.
  for (int k = 1; k <= 12; ++k) {
    SCOPED_TRACE(k);
    const PostedInput& step = posted[k];
    EXPECT_EQ(step.kind, PostedInput::Kind::drag);
    EXPECT_EQ(step.button, platform::MouseButton::left);
    EXPECT_DOUBLE_EQ(step.at.x, 15 + 180.0 * k / 12);
    EXPECT_DOUBLE_EQ(step.at.y, 30 + 0.75 * k / 12);
    EXPECT_EQ(step.time - posted.front().time, 16ms * (k - 1));
  }
  EXPECT_EQ(posted[12].at, (platform::ScreenPoint{195, 30.75}));
  EXPECT_EQ(FakeInput::describe(posted.back()), "up left 195,30.75 #1");
  EXPECT_EQ(posted.back().time - posted.front().time, 16ms * 12);
}

TEST_F(ActTest, ScrollMovesToThePointWhenItHasOneAndNegatesTheAmount) {
  const struct {
    const char* input;
    Lines posted;
  } cases[] = {
      {R"({"action": "scroll", "amount": 3, "x": 100, "y": 200})", {"move 150,300", "scroll -3,0"}},
      {R"({"action": "scroll", "amount": -2})", {"scroll 2,0"}},
      {R"({"action": "scroll", "amount": 2.9})", {"scroll -2,0"}},
      {R"({"action": "scroll", "amount": -2.9})", {"scroll 2,0"}},
      {R"({"action": "scroll", "amount": 50})", {"scroll -50,0"}},
      {R"({"action": "scroll", "amount": -50.5})", {"scroll 50,0"}},
      {R"({"action": "scroll", "amount": true})", {"scroll -1,0"}},
      // Outside the screenshot: the pointer stays, the scroll still happens.
      {R"({"action": "scroll", "amount": 1, "x": 5000, "y": 10})", {"scroll -1,0"}},
      {R"({"action": "scroll", "amount": 1, "x": 10})", {"scroll -1,0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    input.posted.clear();
    as_after_wide_screenshot();
    EXPECT_TRUE(run(c.input).ok);
    EXPECT_EQ(input.log(), c.posted);
  }
}

TEST_F(ActTest, TypingSendsSixteenUnitChunksEightMillisecondsApart) {
  const Output out = run(R"({"action": "type", "text": "abcdefghijklmnopq"})");
  ASSERT_TRUE(out.ok) << out.text;
  // Seventeen letters split into a 16-unit chunk and a 1-unit chunk posted 8 ms later.
  ASSERT_EQ(input.posted.size(), 2u);
  EXPECT_EQ(input.posted[0].units, u"abcdefghijklmnop");
  EXPECT_EQ(input.posted[1].units, u"q");
  EXPECT_EQ(input.posted[1].time - input.posted[0].time, 8ms);
}

TEST_F(ActTest, AChunkBoundaryMaySplitASurrogatePair) {
  // Fifteen letters, then an emoji whose two units are the 16th and 17th.
  const Output out = run(Json{{"action", "type"}, {"text", "abcdefghijklmno\xF0\x9F\x98\x80!"}});
  ASSERT_TRUE(out.ok) << out.text;
  ASSERT_EQ(input.posted.size(), 2u);
  // Chunks count UTF-16 units, not code points, so the emoji's high surrogate ends the first chunk
  // and its low surrogate starts the second.
  EXPECT_EQ(input.posted[0].units, u"abcdefghijklmno\xD83D");
  EXPECT_EQ(input.posted[1].units, u"\xDE00!");
}

TEST_F(ActTest, TypingThatMustWaitResumesOnTheLoopWithTheRestOfTheChunk) {
  // The input side stops after three units and asks for 40 ms (a key code
  // it must reuse): the rest of the chunk follows after that, from the loop,
  // and the next chunk keeps its own pause.
  input.stall_once = platform::TypeProgress{.typed = 3, .wait = 40ms};
  const Output out = run(R"({"action": "type", "text": "abcdefghijklmnopq"})");
  ASSERT_TRUE(out.ok) << out.text;
  // The first 16-unit chunk goes out as 3 units and then 13, with the 40 ms wait between them; the
  // 8 ms pause before chunk two counts from when those 13 went out.
  ASSERT_EQ(input.posted.size(), 3u);
  EXPECT_EQ(input.posted[0].units, u"abc");
  EXPECT_EQ(input.posted[1].units, u"defghijklmnop");
  EXPECT_EQ(input.posted[1].time - input.posted[0].time, 40ms);
  EXPECT_EQ(input.posted[2].units, u"q");
  EXPECT_EQ(input.posted[2].time - input.posted[1].time, 8ms);
}

TEST_F(ActTest, AnInputThatStopsWithoutAWaitDoesNotSpin) {
  // A stall that typed nothing and asks no wait is posted once with no units. Nothing further is
  // posted, and the action still reports ok.
  input.stall_once = platform::TypeProgress{.typed = 0};
  const Output out = run(R"({"action": "type", "text": "abc"})");
  EXPECT_TRUE(out.ok) << out.text;
  ASSERT_EQ(input.posted.size(), 1u);
  EXPECT_EQ(input.posted[0].units, u"");
}

TEST_F(ActTest, TypingNeedsAnAppInFront) {
  // With no front app, typing is refused before any unit is posted.
  apps.front.reset();
  EXPECT_EQ(run(R"({"action": "type", "text": "hi"})").text, tool_failure_json("No app is in front to type into."));
  EXPECT_TRUE(input.posted.empty());
}

TEST_F(ActTest, KeysCarryTheirModifiersAndReleaseThemAfterwards) {
  const struct {
    const char* keys;
    Lines posted;
  } cases[] = {
      {"return", {"key down 36 0x0", "key up 36 0x0"}},
      {"cmd+c", {"key down 8 0x100000", "key up 8 0x100000", "modifiers 0x0"}},
      {" Shift + CMD + Z ", {"key down 6 0x120000", "key up 6 0x120000", "modifiers 0x0"}},
      {"tab+alt+ctrl+opt", {"key down 48 0xc0000", "key up 48 0xc0000", "modifiers 0x0"}},
      {"command++f12", {"key down 111 0x100000", "key up 111 0x100000", "modifiers 0x0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    input.posted.clear();
    EXPECT_TRUE(run(Json{{"action", "key"}, {"keys", c.keys}}).ok);
    EXPECT_EQ(input.log(), c.posted);
  }
}

TEST_F(ActTest, AfterTheSettleWaitASuccessAnswersWithAFreshScreenshot) {
  // The click posts and flushes at once, then waits 600 ms to settle. At 599 ms there is no settle
  // and no capture; at 600 ms the settle is signalled and one capture is requested.
  auto task = act(ctx, *parse_json(R"({"action": "click", "x": 10, "y": 10})"));
  EXPECT_EQ(input.flushes, 1);
  loop.advance(599ms);
  EXPECT_TRUE(screen.requests.empty());
  EXPECT_EQ(input.settles, 0);
  loop.advance(1ms);
  EXPECT_EQ(input.settles, 1);
  EXPECT_EQ(screen.requests.size(), 1u);
  loop.run_until_idle();
  ASSERT_TRUE(task.done());
  const Output& out = task.result();
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.image.has_value());
  // Fields come out in key order. Width and height are the new capture's 1280 x 800, and
  // frontmost_app is the front app's name.
  EXPECT_EQ(out.text, R"({"action":"click","frontmost_app":"Editor","height":800,"ok":true,"width":1280})");
  // The new screenshot now decides how later actions map.
  EXPECT_EQ(state.shot_size.width, 1280);
  EXPECT_EQ(state.points_per_pixel, 1);
}

TEST_F(ActTest, WithoutScreenCaptureASuccessNamesTheActionOnly) {
  // Without screen-capture permission no capture is asked for, so the answer has neither an image
  // nor a size.
  screen.allowed = false;
  const Output out = run(R"({"action": "double_click", "x": 10, "y": 10})");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, R"({"action":"double_click","ok":true})");
  EXPECT_FALSE(out.image.has_value());
  EXPECT_TRUE(screen.requests.empty());
}

TEST_F(ActTest, AFailedScreenshotAfterTheActionIsTheAnswer) {
  screen.auto_answer.reset();  // the capture never finishes
  const Output out = run(R"({"action": "move", "x": 10, "y": 10})");
  // The move itself went out (10 pixels times 1.5 is 15 points). Only the screenshot step failed,
  // and its failure becomes the whole answer, with ok false.
  EXPECT_EQ(input.log(), Lines{"move 15,15"});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.text.find("The screen capture did not finish."), std::string::npos);
}

}  // namespace
}  // namespace vesk::computer
