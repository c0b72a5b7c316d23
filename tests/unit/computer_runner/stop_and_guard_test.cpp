// Computer use as installed in the shell: the workspace page stops the
// running action with "cancel", the shell stops it when the workspace closes
// or its page dies, and the assistant's own synthetic input cannot change the
// person's computer-use settings while the tools act.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "bridge/settings.h"
#include "computer/computer.h"
#include "computer/install.h"
#include "support/computer_fakes.h"

namespace vesk::computer {
namespace {

using namespace std::chrono_literals;
namespace keys = bridge::keys;

// Expected error when a page other than the workspace sends a computer-use operation; the cancel
// from the settings view must get exactly this string.
const char* kNotWorkspace = "Only the workspace window runs computer use";
// Expected error for every settings-changing operation posted while the tools are acting and the
// last received input was synthetic.
const char* kAssistantsInput = "Computer use settings cannot be changed by synthetic input while the assistant acts";

// Lets each test decide whether the most recent input the shell saw counts as synthetic. The
// installed computer reads it through the pointer passed at install time.
struct FakeReceivedInput : platform::ReceivedInput {
  bool synthetic = false;
  bool last_was_synthetic() const override { return synthetic; }
};

// Installs computer use over the fake host, screen, input, apps, power and UI. A front app, a
// solid screen answer and the enabled switch are all set before install.
struct StopAndGuard : testing::ComputerFakes {
  StopAndGuard() {
    apps.front = platform::RunningApp{.pid = 77, .id = "org.example.Editor.desktop", .name = "Editor"};
    screen.auto_answer = platform::Capture{.pixels = testing::solid_pixels(1280, 800, 0x336699)};
    host.settings_.set(keys::kComputerEnabled, true);
    // The address of received is handed to the installed computer. installed is declared after
    // received, so it is destroyed first and never outlives it.
    installed = install_computer_use(host, {screen, input, apps, power, ui, platform::DisplayRoute::x11, &received}, "app.vesk.desktop.desktop");
  }

  // Posts on the "veskComputer" channel as if from the given page and returns the host's answer
  // handle, which tests inspect after driving the loop.
  auto post(Json body, platform::WebView* from) { return host.post("veskComputer", std::move(body), from); }
  // Starts typing 2000 characters from the workspace: about a second.
  auto start_typing() {
    return post({{"operation", "run"},
                 {"tool", "mac_action"},
                 {"input", Json{{"action", "type"}, {"text", std::string(2000, 'x')}}.dump()}},
                &host.workspace);
  }
  // Sums units across every posted input event, so a partial run shows how far typing got before
  // it stopped.
  std::size_t units_typed() const {
    std::size_t n = 0;
    for (const auto& e : input.posted) n += e.units.size();
    return n;
  }
  // Reduces an answer to its "text" field, or to "error: " plus the error (empty if none), so a
  // failed post still prints something useful in assertion messages.
  static std::string text_of(const testing::FakeHost::Answer& answer) {
    return answer.value ? (*answer.value)["text"].get<std::string>() : "error: " + answer.error.value_or("");
  }

  FakeReceivedInput received;
  std::unique_ptr<InstalledComputer> installed;
};

TEST_F(StopAndGuard, CancelFromTheWorkspaceStopsTheTypingAtOnce) {
  auto run = start_typing();
  // Lets typing get under way before anyone cancels.
  host.loop_.advance(100ms);

  // Only the page that runs the tools stops them.
  auto from_settings = post({{"operation", "cancel"}}, &host.settings_view);
  host.loop_.run_until_idle();
  EXPECT_EQ(from_settings->error, kNotWorkspace);
  host.loop_.advance(100ms);
  // The refused cancel must leave the run going: 100ms later it still has not answered.
  EXPECT_EQ(run->calls, 0);

  auto cancel = post({{"operation", "cancel"}}, &host.workspace);
  host.loop_.run_until_idle();
  EXPECT_EQ(cancel->value, Json(true));
  // Snapshot of the units typed at the moment of the cancel. The failure text must quote this
  // number, and no later input events may follow it.
  const std::size_t at_cancel = units_typed();
  host.loop_.advance(5s);
  ASSERT_EQ(run->calls, 1);
  EXPECT_EQ(text_of(*run), R"({"error":"The person stopped the assistant after )" + std::to_string(at_cancel) +
                               R"( of 2000 characters were typed.","ok":false})");
  EXPECT_EQ(units_typed(), at_cancel);
  // Well under the 2000 total, showing that typing stopped early rather than finishing.
  EXPECT_LT(at_cancel, 500u);

  // The stop was for that run: the next one types in full.
  auto next = post({{"operation", "run"}, {"tool", "mac_action"}, {"input", R"({"action":"type","text":"again"})"}},
                   &host.workspace);
  // Five seconds is far more than five characters need, so the run must have finished by now.
  host.loop_.advance(5s);
  ASSERT_TRUE(next->value.has_value()) << next->error.value_or("");
  EXPECT_EQ((*next->value)["ok"], Json(true)) << text_of(*next);
}

TEST_F(StopAndGuard, TheShellStopsTheRunWhenTheWorkspaceCanNoLongerStopIt) {
  // Each case fires one shell event in the middle of a run and says whether it must stop the run.
  // Only closing the workspace or ending its page does; hiding the workspace or ending the
  // settings page does not.
  const struct {
    const char* name;
    std::function<void(bridge::ShellObserver&)> happen;
    bool stops;
  } cases[] = {
      {"workspace closed", [](bridge::ShellObserver& o) { o.workspace_closed(); }, true},
      {"workspace page ended", [this](bridge::ShellObserver& o) { o.page_ended(host.workspace); }, true},
      {"settings page ended", [this](bridge::ShellObserver& o) { o.page_ended(host.settings_view); }, false},
      {"workspace hidden", [](bridge::ShellObserver& o) { o.workspace_visibility_changed(); }, false},
  };
  // Exactly one shell observer is expected, the one install registered, and each case drives it
  // directly.
  ASSERT_EQ(host.observers.size(), 1u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's events so units_typed counts this run only.
    input.posted.clear();
    auto run = start_typing();
    // 50ms lets some typing happen before the event fires.
    host.loop_.advance(50ms);
    c.happen(*host.observers.front());
    host.loop_.advance(5s);
    ASSERT_EQ(run->calls, 1);
    const std::string text = text_of(*run);
    EXPECT_EQ(text.find("The person stopped the assistant after") != std::string::npos, c.stops) << text;
    // A stopped run types fewer than all 2000 characters, while an unstopped one finishes them
    // within the 5s.
    EXPECT_EQ(units_typed() < 2000, c.stops);
  }
}

TEST_F(StopAndGuard, SyntheticInputCannotChangeTheSettingsWhileTheToolsAct) {
  const struct {
    const char* name;
    Json request;
  } changes[] = {
      {"policy", {{"operation", "policy"}, {"value", "allow"}}},
      {"switch", {{"operation", "enable"}, {"value", "false"}}},
      {"keep awake", {{"operation", "keep-awake"}, {"value", "true"}}},
      {"unblock app", {{"operation", "unblock-app"}, {"id", "org.example.Other.desktop"}}},
      {"unblock folder", {{"operation", "unblock-folder"}, {"path", "/home/p/private"}}},
      {"block folder", {{"operation", "block-folder"}}},
      {"connector", {{"operation", "reminders-enable"}, {"value", "true"}}},
      {"consent", {{"operation", "calendar-request"}, {"kind", "events"}}},
  };
  // The blocked lists are seeded so the unblock requests have something they could remove.
  host.settings_.set(keys::kBlockedApps, Json::array({{{"id", "org.example.Other.desktop"}, {"name", "Other"}}}));
  host.settings_.set(keys::kBlockedFolders, Json::array({"/home/p/private"}));
  // Snapshot of the policy and both blocked lists, compared later to prove that none of the
  // refused requests changed them.
  const Json before = Json{{"policy", host.settings_.get_string(keys::kPolicy).value_or("")},
                           {"apps", *host.settings_.get_array(keys::kBlockedApps)},
                           {"folders", *host.settings_.get_array(keys::kBlockedFolders)}};

  // Marks the last received input as synthetic before the run starts, so the flag holds
  // throughout.
  received.synthetic = true;
  auto run = start_typing();
  host.loop_.advance(20ms);
  // 20ms into typing the tools are acting, so synthetic input is attributed to the assistant.
  EXPECT_TRUE(installed->input_is_assistants());
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Each request comes from the settings page, so it is refused for being the assistant's input,
    // not for coming from the wrong page.
    auto answer = post(c.request, &host.settings_view);
    host.loop_.run_until_idle();
    EXPECT_EQ(answer->error, kAssistantsInput);
  }
  // The switch stays on even though a disable was posted, and keep-awake and reminders stay off.
  EXPECT_TRUE(host.settings_.get_bool(keys::kComputerEnabled));
  EXPECT_FALSE(host.settings_.get_bool(keys::kKeepAwake));
  EXPECT_FALSE(host.settings_.get_bool(keys::kRemindersEnabled));
  EXPECT_EQ(before, (Json{{"policy", host.settings_.get_string(keys::kPolicy).value_or("")},
                          {"apps", *host.settings_.get_array(keys::kBlockedApps)},
                          {"folders", *host.settings_.get_array(keys::kBlockedFolders)}}));
  // The folder picker and the privacy prompt never opened, so block-folder and calendar-request
  // were refused before showing any UI.
  EXPECT_TRUE(ui.folder_choices.empty());
  EXPECT_TRUE(ui.privacy_shown.empty());
  // Reading is not a change.
  auto status = post({{"operation", "status"}}, &host.settings_view);
  host.loop_.run_until_idle();
  EXPECT_TRUE(status->value.has_value());

  // The person's own input is taken while the tools act.
  received.synthetic = false;
  auto person = post({{"operation", "policy"}, {"value", "deny"}}, &host.settings_view);
  host.loop_.run_until_idle();
  ASSERT_TRUE(person->value.has_value()) << person->error.value_or("");
  EXPECT_EQ((*person->value)["policy"], "deny");

  // Synthetic input once the tools have stopped acting (a remote desktop
  // program, say) is taken too.
  received.synthetic = true;
  // 2s lets the 2000-character run finish.
  host.loop_.advance(2s);
  ASSERT_EQ(run->calls, 1);
  EXPECT_EQ((*run->value)["ok"], Json(true)) << text_of(*run);
  EXPECT_TRUE(installed->input_is_assistants()) << "still within the grace after the run";
  // Once kActingGrace passes after the run, synthetic input no longer counts as the assistant's,
  // and settings can change again.
  host.loop_.advance(Computer::kActingGrace);
  EXPECT_FALSE(installed->input_is_assistants());
  auto later = post({{"operation", "policy"}, {"value", "ask"}}, &host.settings_view);
  host.loop_.run_until_idle();
  ASSERT_TRUE(later->value.has_value()) << later->error.value_or("");
  EXPECT_EQ((*later->value)["policy"], "ask");
}

}  // namespace
}  // namespace vesk::computer
