// "mac_action" keeps off the app's own windows and stops when the run is
// stopped: on fakes and a virtual clock, what is refused, what was posted up
// to the stop, what is released, and what the answer says.
#include <gtest/gtest.h>

#include <chrono>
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

constexpr const char* kOwnWindowAt =
    "That place shows a window of Vesk itself, and the assistant may not operate Vesk. Ask the person to do it.";
constexpr const char* kOwnWindowInFront =
    "A window of Vesk itself has the keyboard, and the assistant may not operate Vesk. Ask the person to switch to "
    "the app to use.";

const platform::RunningApp kEditor{.pid = 77, .id = "org.example.Editor.desktop", .name = "Editor"};

class GuardTest : public ActionHarness {
 protected:
  GuardTest() {
    apps.front = kEditor;
    screen.auto_answer = platform::Capture{.pixels = testing::solid_pixels(1280, 800, 0x336699)};
    // The editor fills the screen; a window of the app itself (the settings
    // window, say) lies over part of it, at points 300..700 x 100..500.
    apps.areas = {{.x = 300, .y = 100, .width = 400, .height = 400, .pid = apps.pid},
                  {.x = 0, .y = 0, .width = 1280, .height = 800, .pid = kEditor.pid}};
    as_after_screenshot();
  }

  // As after a screenshot of the 1280 x 800 display at its own size.
  void as_after_screenshot() {
    state.shot_size = {1280, 800};
    state.points_per_pixel = 1;
  }

};

// --- The app's own windows ---

TEST_F(GuardTest, PointerActionsAimedAtTheAppsOwnWindowsAreRefusedWithNothingPosted) {
  const char* cases[] = {
      R"({"action": "click", "x": 400, "y": 200})",
      R"({"action": "double_click", "x": 300, "y": 100})",
      R"({"action": "right_click", "x": 699, "y": 499})",
      R"({"action": "move", "x": 500, "y": 300})",
      // A drag that picks up in the app's window, or drops there.
      R"({"action": "drag", "x": 400, "y": 200, "to_x": 900, "to_y": 600})",
      R"({"action": "drag", "x": 900, "y": 600, "to_x": 400, "to_y": 200})",
      R"({"action": "scroll", "amount": 3, "x": 400, "y": 200})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    input.posted.clear();
    as_after_screenshot();
    const Output out = run(c);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, tool_failure_json(kOwnWindowAt));
    EXPECT_TRUE(input.posted.empty()) << input.log().front();
  }
  EXPECT_TRUE(screen.requests.empty());
  EXPECT_EQ(input.flushes, 0);
}

TEST_F(GuardTest, TheSameActionsJustOutsideTheAppsWindowsAreCarriedOut) {
  const struct {
    const char* input;
    std::vector<std::pair<double, double>> asked;
  } cases[] = {
      {R"({"action": "click", "x": 700, "y": 200})", {{700, 200}}},
      {R"({"action": "drag", "x": 100, "y": 50, "to_x": 900, "to_y": 600})", {{100, 50}, {900, 600}}},
      {R"({"action": "scroll", "amount": 3, "x": 299, "y": 200})", {{299, 200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    apps.owner_queries.clear();
    as_after_screenshot();
    const Output out = run(c.input);
    EXPECT_TRUE(out.ok) << out.text;
    // Each place the pointer acts at was looked at, both ends of a drag.
    EXPECT_EQ(apps.owner_queries, c.asked);
  }
}

TEST_F(GuardTest, AScrollWithoutAPlaceLooksAtWhereThePointerIs) {
  input.position = platform::ScreenPoint{400, 200};
  EXPECT_EQ(run(R"({"action": "scroll", "amount": 2})").text, tool_failure_json(kOwnWindowAt));
  EXPECT_TRUE(input.posted.empty());
  input.position = platform::ScreenPoint{1000, 700};
  EXPECT_TRUE(run(R"({"action": "scroll", "amount": 2})").ok);
  EXPECT_EQ(input.log(), std::vector<std::string>{"scroll -2,0"});
}

TEST_F(GuardTest, KeysAndTypingAreRefusedWhileTheAppsOwnWindowHasTheKeyboard) {
  apps.front = platform::RunningApp{.pid = apps.pid, .id = "app.vesk.desktop.desktop", .name = "Vesk"};
  for (const char* c : {R"({"action": "key", "keys": "return"})", R"({"action": "key", "keys": "space"})",
                        R"({"action": "type", "text": "yes"})"}) {
    SCOPED_TRACE(c);
    const Output out = run(c);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, tool_failure_json(kOwnWindowInFront));
  }
  EXPECT_TRUE(input.posted.empty());
  // Malformed input still gets its own answer first.
  EXPECT_EQ(run(R"({"action": "key", "keys": "shift"})").text,
            tool_failure_json("Give a key such as return, or a combination such as cmd+c."));
}

TEST_F(GuardTest, TypingStopsWhenAWindowOfTheAppTakesTheKeyboardMidway) {
  // A question of the app's own comes up 20 ms into typing 100 characters
  // (seven chunks, one every 8 ms).
  loop.schedule(20ms, [this] { apps.front = platform::RunningApp{.pid = apps.pid, .name = "Vesk"}; });
  const Output out = run(Json{{"action", "type"}, {"text", std::string(100, 'a')}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, tool_failure_json("Typing stopped because a window of Vesk itself took the keyboard (the "
                                        "assistant may not operate Vesk), after 48 of 100 characters were typed."));
  std::size_t typed = 0;
  for (const auto& e : input.posted) {
    if (e.kind == PostedInput::Kind::type) typed += e.units.size();
  }
  EXPECT_EQ(typed, 48u);
  EXPECT_TRUE(screen.requests.empty());
}

// --- Stopping a run ---

// Starts `action`, stops the run `after` into it, and lets it end.
struct Stopped {
  Output out;
  TimePoint stopped_at;
};

class StopTest : public GuardTest {
 protected:
  Stopped stop_after(const Json& action, Duration after) {
    auto task = act(ctx, action);
    loop.advance(after);
    const TimePoint at = loop.now();
    ctx.stop->stop(loop);
    loop.advance(5s);
    EXPECT_TRUE(task.done());
    return {task.result(), at};
  }

  std::size_t units_typed() const {
    std::size_t n = 0;
    for (const auto& e : input.posted) {
      if (e.kind == PostedInput::Kind::type) n += e.units.size();
    }
    return n;
  }
};

TEST_F(StopTest, TypingStopsAtTheNextChunkAndSaysHowFarItGot) {
  // 2000 characters are 125 chunks, 8 ms apart: 100 ms in, 13 have gone out.
  const auto r = stop_after(Json{{"action", "type"}, {"text", std::string(2000, 'x')}}, 100ms);
  EXPECT_EQ(r.out.text, tool_failure_json("The person stopped the assistant after 208 of 2000 characters were typed."));
  EXPECT_EQ(units_typed(), 208u);
  for (const auto& e : input.posted) EXPECT_LE(e.time, r.stopped_at) << FakeInput::describe(e);
  // Nothing stays held, what went out is flushed and given back, no
  // screenshot follows.
  EXPECT_EQ(input.log().back(), "modifiers 0x0");
  EXPECT_EQ(input.flushes, 1);
  EXPECT_EQ(input.settles, 1);
  EXPECT_TRUE(screen.requests.empty());
}

TEST_F(StopTest, CharactersAreCountedAsTheTextLimitCountsThem) {
  // Accented letters written with combining marks: two units each.
  std::string text;
  for (int i = 0; i < 100; ++i) text += "e\xCC\x81";
  const auto r = stop_after(Json{{"action", "type"}, {"text", text}}, 10ms);
  // Two chunks (32 units) went out: 16 characters of 100.
  EXPECT_EQ(r.out.text, tool_failure_json("The person stopped the assistant after 16 of 100 characters were typed."));
}

TEST_F(StopTest, ADragStoppedMidwayReleasesTheButtonWhereItGot) {
  const auto r = stop_after(*parse_json(R"({"action": "drag", "x": 0, "y": 0, "to_x": 1200, "to_y": 0})"), 40ms);
  EXPECT_EQ(r.out.text, tool_failure_json("The person stopped the assistant during the drag, after 3 of 12 steps; "
                                          "the button was released there."));
  EXPECT_EQ(input.log(), (std::vector<std::string>{"down left 0,0 #1", "drag left 100,0", "drag left 200,0",
                                                   "drag left 300,0", "up left 300,0 #1"}));
  // Released at once, not after the step's pause.
  EXPECT_EQ(input.posted.back().time, r.stopped_at);
}

TEST_F(StopTest, AStopDuringTheSettleWaitSkipsTheScreenshot) {
  const auto r = stop_after(*parse_json(R"({"action": "click", "x": 900, "y": 600})"), 100ms);
  EXPECT_EQ(r.out.text, tool_failure_json("The person stopped the assistant after the click was done, before the "
                                          "screenshot that would have shown it."));
  EXPECT_EQ(input.log().size(), 3u);
  EXPECT_TRUE(screen.requests.empty());
  EXPECT_EQ(input.settles, 1);
}

TEST_F(StopTest, ARunStoppedBeforeItActsPostsNothing) {
  // Stopped while focus was being handed back.
  state.return_focus = [this](const RunSettings&) -> Task<void> { co_await sleep_for(loop, 300ms); };
  const auto r = stop_after(Json{{"action", "type"}, {"text", "hello"}}, 100ms);
  EXPECT_EQ(r.out.text, tool_failure_json("The person stopped the assistant before this action; nothing was done."));
  EXPECT_TRUE(input.posted.empty());
}

TEST_F(StopTest, AnUnstoppedRunIsNotCutShort) {
  auto task = act(ctx, Json{{"action", "type"}, {"text", std::string(2000, 'x')}});
  loop.advance(60s);
  ASSERT_TRUE(task.done());
  EXPECT_TRUE(task.result().ok) << task.result().text;
  EXPECT_EQ(units_typed(), 2000u);
}

}  // namespace
}  // namespace vesk::computer
