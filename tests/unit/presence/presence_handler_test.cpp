/*
 * Drives Presence's presence_request handler directly through the read, write, login-items and
 * reset operations, checking both the answer and every side effect. The Voice and Views fakes
 * append to the fixture's shared log. As a result, the order of reset steps across voice, quick
 * chat, status item, floating button, hot keys and shell can be checked as one list. ask wraps the
 * reply in an Answer that records the value, the error and the number of calls. Answers are filled
 * during the call itself, while deferred work runs only when the host loop is turned.
 */
#include <gtest/gtest.h>

#include "presence_fixture.h"

namespace vesk::presence {
namespace {

using Answer = testing::FakeHost::Answer;

class PresenceHandlerTest : public PresenceTest {
 protected:
  PresenceHandlerTest() {
    host.settings().register_defaults({{"presence.menuBar", true}, {"presence.floatingButton", true}});
    // Attaching voice and views routes their calls into the shared log.
    presence->set_voice(&voice);
    presence->set_views(&views);
  }

  std::shared_ptr<Answer> ask(bridge::Request request, platform::WebView* from) {
    // Shared, so the reply can still fill it if Presence keeps the reply beyond this call.
    auto answer = std::make_shared<Answer>();
    presence->presence_request(request, from,
                               bridge::Reply([answer](std::optional<Json> v, std::optional<std::string> e) {
                                 // calls counts replies, so a test can catch a handler that
                                 // answers twice.
                                 ++answer->calls;
                                 answer->value = std::move(v);
                                 answer->error = std::move(e);
                               }));
    return answer;
  }

  struct Voice : voice::VoiceControl {
    explicit Voice(std::vector<std::string>& l) : log(l) {}
    void stop_dictation() override { log.push_back("voice.stop-dictation"); }
    void stop_speech() override { log.push_back("voice.stop-speaking"); }
    std::vector<std::string>& log;
  } voice{log};
  struct Views : PresenceViews {
    explicit Views(std::vector<std::string>& l) : log(l) {}
    void update_status_item() override { log.push_back("status-item"); }
    void update_floating_button() override { log.push_back("floating-button"); }
    void apply_hot_keys() override { log.push_back("hot-keys"); }
    std::vector<std::string>& log;
  } views{log};
};

TEST_F(PresenceHandlerTest, ReadAnswersTheStateMap) {
  // Read answers the startup status and both switches; with nothing stored, the registered
  // defaults show through.
  auto a = ask({{"operation", "read"}}, &host.workspace);
  EXPECT_EQ(a->value, (Json{{"startup", "not-registered"}, {"menuBar", true}, {"floatingButton", true}}));
  // Each login item status maps to its own lowercase, hyphenated word under startup.
  for (auto [status, word] : {std::pair{platform::LoginItemStatus::Enabled, "enabled"},
                              {platform::LoginItemStatus::RequiresApproval, "requires-approval"},
                              {platform::LoginItemStatus::Unavailable, "unavailable"}}) {
    login_item.state = status;
    EXPECT_EQ(ask({{"operation", "read"}}, &host.workspace)->value->at("startup"), word);
  }
}

TEST_F(PresenceHandlerTest, MalformedRequestsAnswerTheirErrorAndChangeNothing) {
  struct Case {
    bridge::Request request;
    const char* error;
  } cases[] = {
      {{}, "Invalid presence operation"},
      {{{"operation", "READ"}}, "Invalid presence operation"},
      {{{"operation", "write"}, {"key", "menuBar"}, {"value", "TRUE"}}, "Invalid presence value"},
      {{{"operation", "write"}, {"key", "menuBar"}}, "Invalid presence value"},
      {{{"operation", "write"}, {"key", "nonsense"}, {"value", "1"}}, "Invalid presence value"},
      {{{"operation", "write"}, {"value", "true"}}, "Invalid presence key"},
      {{{"operation", "write"}, {"key", "MenuBar"}, {"value", "false"}}, "Invalid presence key"},
      {{{"operation", "reset"}}, "Only Settings resets this Mac"},
  };
  // Operations and keys are matched case-sensitively, and values must be exactly true or false, so
  // READ, MenuBar and TRUE all fail; a reset from the workspace page is refused.
  for (const auto& c : cases) {
    auto a = ask(c.request, &host.workspace);
    // Each bad request answers an error and no value.
    EXPECT_EQ(a->error, c.error);
    EXPECT_FALSE(a->value);
  }
  // Turning the loop afterwards shows that no deferred work was queued either.
  host.loop_.run_until_idle();
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(host.settings_view.scripts.empty());
  // has stays false because no key was ever stored; defaults alone do not count.
  EXPECT_FALSE(host.settings().has("presence.menuBar"));
  EXPECT_EQ(site_data.clears, 0);
}

TEST_F(PresenceHandlerTest, WriteStoresTheSwitchAndTellsTheOtherPages) {
  // A write answers the full state after the change, not just the key that was written.
  auto a = ask({{"operation", "write"}, {"key", "floatingButton"}, {"value", "false"}}, &host.settings_view);
  EXPECT_EQ(a->value, (Json{{"startup", "not-registered"}, {"menuBar", true}, {"floatingButton", false}}));
  EXPECT_EQ(log, std::vector<std::string>{"floating-button"});
  const std::string event = "window.dispatchEvent(new Event('vesk-presence-changed'))";
  EXPECT_TRUE(host.settings_view.scripts.empty());
  // The change event goes to every page except the sender, so the settings page, which asked,
  // hears nothing.
  EXPECT_EQ(host.workspace.scripts, std::vector<std::string>{event});
  EXPECT_EQ(host.quick.scripts, std::vector<std::string>{event});

  a = ask({{"operation", "write"}, {"key", "menuBar"}, {"value", "false"}}, &host.workspace);
  EXPECT_EQ(a->value->at("menuBar"), false);
  EXPECT_EQ(host.settings().value("presence.menuBar"), Json(false));
  // Each switch updates only its own view: floatingButton the floating button, and menuBar the
  // status item.
  EXPECT_EQ(log, (std::vector<std::string>{"floating-button", "status-item"}));
}

TEST_F(PresenceHandlerTest, StartupWriteGoesToTheLoginItem) {
  login_item.needs_approval = true;
  // Startup writes go to the login item; with needs_approval set, the answer reports
  // requires-approval.
  auto a = ask({{"operation", "write"}, {"key", "startup"}, {"value", "true"}}, &host.settings_view);
  EXPECT_EQ(a->value->at("startup"), "requires-approval");
  EXPECT_EQ(login_item.calls, std::vector<bool>{true});

  login_item.refuse = true;
  host.workspace.scripts.clear();
  a = ask({{"operation", "write"}, {"key", "startup"}, {"value", "false"}}, &host.settings_view);
  // A refusal answers an error and sends no change event.
  EXPECT_EQ(a->error, "L:macOS did not change the login item.");
  EXPECT_TRUE(host.workspace.scripts.empty());

  // login-items opens the login item settings and answers the current state, here unchanged by the
  // refused write.
  a = ask({{"operation", "login-items"}}, &host.settings_view);
  EXPECT_EQ(login_item.opened, 1);
  EXPECT_EQ(a->value->at("startup"), "requires-approval");
}

TEST_F(PresenceHandlerTest, ResetFromSettingsAnswersFirstThenRunsEveryStepInOrder) {
  host.settings().set("presence.menuBar", false);
  host.settings().set("quickChat.keyCode", 12);
  host.settings().set("computerUse.enabled", true);
  login_item.state = platform::LoginItemStatus::Enabled;
  login_item.refuse = true;  // a failing step does not stop the reset
  // A badge is set first so the reset can be seen clearing it.
  window({{"name", "badge"}, {"value", "5"}}, &host.workspace);

  auto a = ask({{"operation", "reset"}}, &host.settings_view);
  EXPECT_EQ(a->value, Json(true));
  EXPECT_TRUE(log.empty()) << "the reset runs after the answer was handed over";

  // Turning the loop runs the reset: voice and quick chat stop first, then the views refresh, and
  // the settings are forgotten last.
  host.loop_.run_until_idle();
  EXPECT_EQ(log, (std::vector<std::string>{"voice.stop-dictation", "voice.stop-speaking", "quick.hide", "status-item",
                                           "floating-button", "hot-keys", "forget-settings"}));
  // Because the login item was Enabled, reset tries to disable it; the refusal does not stop the
  // later steps.
  EXPECT_EQ(login_item.calls, std::vector<bool>{false});
  EXPECT_FALSE(host.settings().has("presence.menuBar"));
  EXPECT_FALSE(host.settings().has("quickChat.keyCode"));
  EXPECT_FALSE(host.settings().has("computerUse.enabled"));
  EXPECT_EQ(badge.shown.back(), "");
  // Appearance goes back to following the system.
  EXPECT_EQ(appearance.applied, std::vector<platform::AppearanceMode>{platform::AppearanceMode::System});
  const std::string appearance_event = "window.dispatchEvent(new Event('vesk-appearance-changed'))";
  EXPECT_EQ(host.settings_view.scripts, std::vector<std::string>{appearance_event}) << "no sender: every page";
  ASSERT_EQ(site_data.clears, 1);

  // The pages start afresh only once the site data is gone.
  EXPECT_TRUE(host.workspace.loads.empty());
  // Finishing the site data clear reloads quick chat, loads the workspace's start address and
  // shows the workspace.
  site_data.pending();
  EXPECT_EQ(host.quick.reloads, 1);
  EXPECT_EQ(host.workspace.loads, std::vector<std::string>{"vesk://app/"});
  EXPECT_EQ(log.back(), "show-workspace");

  auto read = ask({{"operation", "read"}}, &host.settings_view);
  // startup still reads enabled because the refused disable left the login item unchanged, while
  // both switches are back at their defaults.
  EXPECT_EQ(read->value, (Json{{"startup", "enabled"}, {"menuBar", true}, {"floatingButton", true}}));
}

TEST_F(PresenceHandlerTest, ResetRunsWithoutVoiceOrQuickChatAndKeepsALoginItemThatIsNotEnabled) {
  // Voice and quick chat may be null; their steps are skipped, and the remaining steps keep their
  // order.
  presence->set_voice(nullptr);
  presence->set_quick_chat(nullptr);
  login_item.state = platform::LoginItemStatus::RequiresApproval;
  ask({{"operation", "reset"}}, &host.settings_view);
  host.loop_.run_until_idle();
  EXPECT_EQ(log, (std::vector<std::string>{"status-item", "floating-button", "hot-keys", "forget-settings"}));
  // A login item awaiting approval is not Enabled, so reset leaves it alone.
  EXPECT_TRUE(login_item.calls.empty());
}

TEST_F(PresenceHandlerTest, ResetFromQuickChatIsRefused) {
  // Only the settings page may reset; the quick chat page gets the same refusal as the workspace.
  auto a = ask({{"operation", "reset"}}, &host.quick);
  EXPECT_EQ(a->error, "Only Settings resets this Mac");
  host.loop_.run_until_idle();
  // Nothing was cleared, even after the loop ran.
  EXPECT_EQ(site_data.clears, 0);
}

}  // namespace
}  // namespace vesk::presence
