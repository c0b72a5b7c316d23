// Computer on fakes and a virtual clock: which tool each name reaches, the
// keep-awake hold and its timing, and handing focus back to the person's app.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "computer/tools.h"
#include "harness.h"

namespace vesk::computer {
namespace {

using namespace std::chrono_literals;

// Desktop is a base class, so its loop and fakes are built before the computer member that holds
// references to them.
class RunnerTest : public ::testing::Test, protected Desktop {
 protected:
  // Lets every hold and wait still pending come to its end.
  void TearDown() override { loop.advance(2min); }
  // Thirty virtual seconds covers every wait in these tools. If the task is still unfinished, the
  // test records a failure and returns an empty Output without reading the result.
  Output finish(Task<Output> task) {
    loop.advance(30s);
    EXPECT_TRUE(task.done());
    return task.done() ? task.result() : Output{};
  }
  Output run(const std::string& tool, const char* text = "{}", RunSettings settings = {}) {
    return finish(start(computer, tool, text, std::move(settings)));
  }

  Computer computer{loop, screen, input, apps, power};
};

// --- Dispatch ---

TEST_F(RunnerTest, EachToolNameReachesItsTool) {
  // The screenshot asks the screen exactly once, reports the 1280-pixel width of the auto-answered
  // capture, and stores that size in the shared state.
  const Output shot = run("mac_screenshot");
  ASSERT_TRUE(shot.ok) << shot.text;
  EXPECT_TRUE(shot.image && !shot.image->empty());
  EXPECT_EQ(parse_json(shot.text)->at("width"), 1280);
  EXPECT_EQ(screen.requests.size(), 1u);
  EXPECT_EQ(computer.state().shot_size.width, 1280);

  const Output listing = run("mac_apps");
  ASSERT_TRUE(listing.ok) << listing.text;
  EXPECT_FALSE(listing.image);
  EXPECT_TRUE(parse_json(listing.text)->contains("apps"));

  const Output opened = run("mac_open", R"({"target":"https://example.com/a"})");
  EXPECT_TRUE(opened.ok) << opened.text;
  EXPECT_EQ(apps.opened_uris, std::vector<std::string>{"https://example.com/a"});

  const Output acted = run("mac_action", R"({"action":"key","keys":"return"})");
  EXPECT_TRUE(acted.ok) << acted.text;
  // One named key becomes a down and an up event with no modifier flags.
  EXPECT_EQ(input.log(), (std::vector<std::string>{"key down 36 0x0", "key up 36 0x0"}));
}

TEST_F(RunnerTest, OpenWithoutAStringTargetOpensNothing) {
  // A missing target, a number, null and an array all give the same message, and no URI or file is
  // opened.
  for (const char* in : {R"({})", R"({"target":5})", R"({"target":null})", R"({"target":["/tmp"]})"}) {
    const Output out = run("mac_open", in);
    EXPECT_EQ(out.text, failure_text("Name an app, a web address or a file path.")) << in;
  }
  EXPECT_TRUE(apps.opened_uris.empty());
  EXPECT_TRUE(apps.opened_files.empty());
}

TEST_F(RunnerTest, OtherNamesFailWithTheNameInTheSentence) {
  struct Case {
    std::string tool;
    std::string text;
  };
  // Names are matched exactly, so a change of case and the empty name both fail. In "a/b" the
  // slash is written as "\/" in the JSON text, so failure_text cannot build that expected string.
  const std::vector<Case> cases = {
      {"mac_calendar", failure_text("This Mac does not provide mac_calendar.")},
      {"mac_location", failure_text("This Mac does not provide mac_location.")},
      {"Mac_Screenshot", failure_text("This Mac does not provide Mac_Screenshot.")},
      {"", failure_text("This Mac does not provide .")},
      {"a/b", R"({"error":"This Mac does not provide a\/b.","ok":false})"},
  };
  for (const auto& c : cases) {
    const Output out = run(c.tool);
    EXPECT_FALSE(out.ok) << c.tool;
    EXPECT_EQ(out.text, c.text);
    EXPECT_FALSE(out.image);
  }
  // Unknown names never reach the screen or the input.
  EXPECT_TRUE(screen.requests.empty());
  EXPECT_TRUE(input.posted.empty());
}

TEST_F(RunnerTest, AToolAddedByAnotherSubsystemIsServedWithItsInputTheSharedStateAndTheRunSettings) {
  // Every name in Computer::kTools is provided without any registration.
  EXPECT_FALSE(computer.provides("mac_calendar"));
  for (auto name : Computer::kTools) EXPECT_TRUE(computer.provides(name)) << name;

  Json seen;
  const ToolState* state = nullptr;
  RunSettings settings_seen;
  // The lambda captures by reference and records the state pointer, the input and the settings it
  // is given.
  computer.add_tool("mac_calendar", [&](const ToolContext& ctx, Json in) -> Task<Output> {
    state = &ctx.state;
    seen = std::move(in);
    // A one-second virtual sleep fits inside finish's 30 s. The settings are read after the await,
    // so this also checks that they are still readable after the tool resumes.
    co_await sleep_for(ctx.state.loop, 1s);  // a tool that waits, as connectors do
    settings_seen = ctx.settings;
    co_return success(Json{{"events", Json::array()}});
  });
  EXPECT_TRUE(computer.provides("mac_calendar"));
  EXPECT_FALSE(computer.provides("MAC_CALENDAR"));

  const RunSettings given{.policy = "deny", .blocked = {"a.desktop"}, .blocked_folders = {"/srv"}};
  const Output out = run("mac_calendar", R"({"kind":"events"})", given);
  EXPECT_TRUE(out.ok);
  // success adds "ok":true, and the keys come out sorted, with "events" before "ok", just as
  // failure_text lays them out.
  EXPECT_EQ(out.text, R"({"events":[],"ok":true})");
  EXPECT_EQ(seen, Json({{"kind", "events"}}));
  // The tool sees the computer's own shared state, at the same address.
  EXPECT_EQ(state, &computer.state());
  EXPECT_EQ(settings_seen, given);

  // A tool of the same name replaces the one before it.
  computer.add_tool("mac_apps", [](const ToolContext&, Json) -> Task<Output> { co_return failure("replaced"); });
  // A built-in name can be replaced too, not only a new one.
  EXPECT_EQ(run("mac_apps").text, failure_text("replaced"));
}

// --- Keep-awake ---

class KeepAwakeTest : public RunnerTest {
 protected:
  // A run of a tool that needs no waiting, at the current virtual time.
  void quick_run(const std::string& tool = "mac_apps") {
    // Only run_until_idle is called and time is not advanced, so each run happens at the current
    // virtual time. keep_awake is read when the run starts.
    auto task = start(computer, tool, "{}", RunSettings{.keep_awake = keep_awake});
    loop.run_until_idle();
    ASSERT_TRUE(task.done());
  }
  // The virtual clock starts at TimePoint{}, so at(d) is the time d after the start.
  TimePoint at(Duration d) const { return TimePoint{} + d; }

  // The person's switch as the next run reads it.
  bool keep_awake = false;
};

// The ten runs fall at 0, 6, …, 54 s, and each one restarts the minute.
TEST_F(KeepAwakeTest, TenRunsWithinAMinuteShareOneHoldReleasedAMinuteAfterTheLast) {
  keep_awake = true;
  for (int i = 0; i < 10; ++i) {
    quick_run();
    if (i < 9) loop.advance(6s);
  }
  // The last run was at 54 s.
  ASSERT_EQ(power.holds.size(), 1u);
  EXPECT_EQ(power.holds[0].reason, "Your assistant is using this Mac");
  EXPECT_EQ(power.holds[0].taken, at(0s));

  // Now is 54 s, so this advances 59.999 s to 113.999 s, just short of a minute after the last
  // run.
  loop.advance(54s + 60s - 1ms - loop.now().time_since_epoch());
  EXPECT_EQ(power.held(), 1) << "released before a minute had passed since the last run";
  // Now is 119.999 s. The release must fall between 114 s and 119 s, so it may come up to 5 s
  // after the minute.
  loop.advance(6s);
  ASSERT_TRUE(power.holds[0].released);
  EXPECT_GE(*power.holds[0].released, at(54s + 60s));
  EXPECT_LE(*power.holds[0].released, at(54s + 65s));
  EXPECT_FALSE(computer.awake());
  // Once the hold is released, no timer is left waiting.
  EXPECT_FALSE(loop.has_pending_timers()) << "the hold loop ended with the hold";

  // The next run takes a fresh hold.
  quick_run();
  EXPECT_EQ(power.holds.size(), 2u);
  EXPECT_EQ(power.held(), 1);
  // The earlier hold is not released a second time.
  EXPECT_EQ(power.unknown_releases, 0);
}

TEST_F(KeepAwakeTest, EveryCallExtendsTheHoldEvenForAToolThatDoesNotExist) {
  keep_awake = true;
  // An unknown tool still counts as a call and takes the hold.
  quick_run("mac_nothing");
  ASSERT_EQ(power.holds.size(), 1u);
  // The second call at 50 s moves the end to 110 s: the hold is still held at 109 s and gone by
  // 115 s, and it is the same single hold.
  loop.advance(50s);
  quick_run("mac_nothing");
  loop.advance(59s);
  EXPECT_EQ(power.held(), 1);
  loop.advance(6s);
  EXPECT_EQ(power.held(), 0);
  EXPECT_EQ(power.holds.size(), 1u);
}

TEST_F(KeepAwakeTest, AHoldThatCannotBeTakenIsTriedAgainOnTheNextRun) {
  keep_awake = true;
  // The fake declines to take the hold, and each attempt increases refused.
  power.refuse = true;
  quick_run();
  EXPECT_EQ(power.refused, 1);
  EXPECT_FALSE(computer.awake());
  // A failed attempt starts no release timer.
  EXPECT_FALSE(loop.has_pending_timers()) << "no hold loop without a hold";
  loop.advance(1s);
  quick_run();
  // The next run tries again rather than remembering the refusal.
  EXPECT_EQ(power.refused, 2);

  power.refuse = false;
  quick_run();
  EXPECT_EQ(power.holds.size(), 1u);
  EXPECT_TRUE(computer.awake());
}

TEST_F(KeepAwakeTest, OffTakesNoHoldAndDoesNotEndOneAlreadyHeld) {
  // With the switch off, no hold is even attempted, because refused stays 0.
  quick_run();
  quick_run("mac_nothing");
  EXPECT_TRUE(power.holds.empty());
  EXPECT_EQ(power.refused, 0);

  keep_awake = true;
  quick_run();
  keep_awake = false;
  loop.advance(30s);
  // The run at 30 s with the switch off does not extend the hold, so it still ends a minute after
  // the run at 0 s, by 65 s at the latest.
  quick_run();  // switched off: does not extend the hold
  EXPECT_EQ(power.held(), 1);
  loop.advance(35s);
  ASSERT_EQ(power.holds.size(), 1u);
  ASSERT_TRUE(power.holds[0].released);
  EXPECT_LE(*power.holds[0].released, at(65s));
}

TEST_F(KeepAwakeTest, TheHoldIsGivenBackWhenTheComputerGoes) {
  // A second Computer on the same fakes, so its lifetime can end in the middle of a hold.
  auto other = std::make_unique<Computer>(loop, screen, input, apps, power);
  auto task = start(*other, "mac_apps", "{}", RunSettings{.keep_awake = true});
  loop.run_until_idle();
  ASSERT_EQ(power.held(), 1);
  // Destroying the computer releases its hold at once, without waiting for the timer.
  other.reset();
  EXPECT_EQ(power.held(), 0);
  // The pending timer then fires, and it releases nothing unknown.
  loop.advance(2min);  // the hold loop wakes and finds its computer gone
  EXPECT_EQ(power.unknown_releases, 0);
}

// --- Focus ---

class FocusTest : public RunnerTest {
 protected:
  // The person switches to the assistant's window.
  void switch_to_vesk() { apps.activate_from_outside(kVesk); }
};

TEST_F(FocusTest, TheAppInFrontAtStartAndEachOtherActivatedAppIsRemembered) {
  // At construction the editor is in front, so it becomes the remembered app.
  EXPECT_EQ(computer.last_other_app()->id, kEditor.id);
  apps.activate_from_outside(kTerminal);
  switch_to_vesk();
  // The assistant's own pid, from kVesk, is never recorded.
  EXPECT_EQ(computer.last_other_app()->id, kTerminal.id) << "this app's own activation leaves the record alone";

  testing::FakeApps desktop(loop);
  desktop.pid = kVesk.pid;
  desktop.front = kVesk;
  // When this app itself is in front at start, nothing is remembered.
  Computer started_in_front(loop, screen, input, desktop, power);
  EXPECT_FALSE(started_in_front.last_other_app());
}

TEST_F(FocusTest, FocusGoesBackToTheLastAppAndTheWaitIsAThirdOfASecond) {
  switch_to_vesk();
  // Default settings, so nothing is blocked.
  auto task = computer.return_focus({});
  loop.run_until_idle();
  ASSERT_EQ(apps.activated.size(), 1u);
  EXPECT_EQ(apps.activated[0].id, kEditor.id);
  // The wait after activating is 300 ms: the task is not done at 299 ms and is done at exactly 300
  // ms.
  loop.advance(299ms);
  EXPECT_FALSE(task.done());
  loop.advance(1ms);
  EXPECT_TRUE(task.done());
}

TEST_F(FocusTest, NothingHappensWhenTheAssistantIsNotInFrontTheAppIsBlockedOrHasGone) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeApps&, RunSettings&)> arrange;
  };
  // Each case arranges a desktop in which focus must not be handed back: the assistant is not in
  // front, nothing is in front, the remembered app is blocked, or that app has quit.
  const std::vector<Case> cases = {
      {"another app in front", [](auto& desk, auto&) { desk.activate_from_outside(kTerminal); }},
      {"no app in front", [](auto& desk, auto&) { desk.front.reset(); }},
      {"last app blocked",
       [](auto& desk, auto& run) {
         desk.activate_from_outside(kVesk);
         run.blocked = {kEditor.id};
       }},
      {"last app quit",
       [](auto& desk, auto&) {
         desk.activate_from_outside(kVesk);
         std::erase_if(desk.apps, [](const auto& app) { return app.pid == kEditor.pid; });
       }},
  };
  for (const auto& c : cases) {
    Desktop d;
    // A fresh Desktop and Computer per case, so one case's activations cannot leak into the next.
    Computer fresh(d.loop, d.screen, d.input, d.apps, d.power);
    RunSettings run;
    c.arrange(d.apps, run);
    auto task = fresh.return_focus(run);
    d.loop.run_until_idle();
    // The task finishes without any time being advanced, so the 300 ms wait happens only after an
    // activation.
    EXPECT_TRUE(task.done()) << c.name << ": no wait when nothing is activated";
    EXPECT_TRUE(d.apps.activated.empty()) << c.name;
  }
}

TEST_F(FocusTest, AnInputActionHandsFocusBackBeforeItActs) {
  switch_to_vesk();
  const Output out = run("mac_action", R"({"action":"key","keys":"cmd+c"})");
  ASSERT_TRUE(out.ok) << out.text;
  ASSERT_EQ(apps.activated.size(), 1u);
  EXPECT_EQ(apps.activated[0].id, kEditor.id);
  ASSERT_FALSE(input.posted.empty());
  // The first input event is stamped at 300 ms: focus goes back first, the wait passes, and only
  // then are the keys posted.
  EXPECT_EQ(input.posted.front().time, TimePoint{} + 300ms) << "the keys go only after the focus wait";
}

}  // namespace
}  // namespace vesk::computer
