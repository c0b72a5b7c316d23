// The connector operations of "veskComputer" and its "mac_calendar" and
// "mac_location" routes, through the installed subsystems.
#include <gtest/gtest.h>

#include "installed_fixture.h"

namespace vesk::connectors {
namespace {

using namespace testing;
namespace keys = bridge::keys;
using Answer = vesk::testing::FakeHost::Answer;

// Installs computer use and the connectors before every test.
struct Handler : InstalledFixture {
  Handler() { install(); }
  std::shared_ptr<Answer> post(Json body, platform::WebView* from = nullptr) {
    // Unless told otherwise, operations come from the workspace window.
    return host.post("veskComputer", std::move(body), from ? from : &host.workspace);
  }
  // The tool input is passed as a string, so the connector sees exactly these bytes.
  std::shared_ptr<Answer> run(const char* tool, const char* tool_input = "{}", platform::WebView* from = nullptr) {
    auto answer = post({{"operation", "run"}, {"tool", tool}, {"input", tool_input}}, from);
    host.loop_.run_until_idle();
    return answer;
  }
  // Counts the scripts sent to a view that name the change event, as the number of change notices
  // it got.
  int changed_events(const vesk::testing::FakeWebView& view) const {
    int n = 0;
    for (const auto& script : view.scripts) n += script.find("vesk-computer-changed") != std::string::npos;
    return n;
  }
};

// The state reflects both stores: the reminders switch set here, the calendar and location
// switches left unset as false, and reminders never answered as "not-asked".
TEST_F(Handler, TheStateCarriesTheConnectorSwitchesAndAnswers) {
  host.settings_.set(keys::kRemindersEnabled, true);
  consent.set("events", false);
  consent.set("location", true);
  auto status = post({{"operation", "status"}});
  ASSERT_TRUE(status->value);
  EXPECT_EQ((*status->value)["calendar"],
            (Json{{"enabled", false}, {"events", "denied"}, {"remindersEnabled", true}, {"reminders", "not-asked"}}));
  EXPECT_EQ((*status->value)["location"], (Json{{"enabled", false}, {"permission", "allowed"}}));
}

// Switch values must be the exact strings "true" or "false"; "True", "1", "yes" and a missing
// value are refused, each with its connector's message.
TEST_F(Handler, SwitchValuesAreExact) {
  struct Case {
    const char* operation;
    const char* value;
    const char* error;
  } cases[] = {{"calendar-enable", "True", "Invalid calendar value"},
               {"reminders-enable", "1", "Invalid calendar value"},
               {"location-enable", "yes", "Invalid location value"},
               {"location-enable", nullptr, "Invalid location value"}};
  for (const auto& c : cases) {
    Json body = {{"operation", c.operation}};
    if (c.value) body["value"] = c.value;
    auto answer = post(body);
    EXPECT_EQ(answer->error, c.error) << c.operation;
  }
  // Permission kinds are matched exactly too, so "Events" is refused.
  auto kind = post({{"operation", "calendar-request"}, {"kind", "Events"}});
  EXPECT_EQ(kind->error, "Invalid permission");
  // None of the refused calls wrote the calendar switch.
  EXPECT_FALSE(host.settings_.has(keys::kCalendarEnabled));
}

// A switch-on that needs a question does not reply until the answer: no reply after the loop runs,
// one after the yes.
TEST_F(Handler, SwitchingOnWhenNeverAskedWaitsForTheAnswer) {
  auto answer = post({{"operation", "calendar-enable"}, {"value", "true"}}, &host.settings_view);
  host.loop_.run_until_idle();
  EXPECT_EQ(answer->calls, 0);
  ASSERT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.questions[0].kind, platform::ConsentKind::events);
  prompt.answer(true);
  host.loop_.run_until_idle();
  ASSERT_EQ(answer->calls, 1);
  EXPECT_EQ((*answer->value)["calendar"]["enabled"], true);
  EXPECT_EQ((*answer->value)["calendar"]["events"], "allowed");
  // The change notice goes to the workspace and not to the settings window that sent the
  // operation.
  EXPECT_EQ(changed_events(host.workspace), 1);
  EXPECT_EQ(changed_events(host.settings_view), 0);
}

// When the answer is already no, nothing is asked: the privacy pane opens with the current state,
// the switch is stored as on, and the reply is immediate.
TEST_F(Handler, SwitchingOnWhenDeniedShowsThePrivacyWindowAndRepliesAtOnce) {
  consent.set("reminders", false);
  auto answer = post({{"operation", "reminders-enable"}, {"value", "true"}}, &host.settings_view);
  EXPECT_EQ(answer->calls, 1);
  EXPECT_TRUE(prompt.questions.empty());
  ASSERT_EQ(ui.privacy_shown.size(), 1u);
  EXPECT_EQ(ui.privacy_shown[0].pane, platform::PrivacyPane::reminders);
  EXPECT_EQ(ui.privacy_shown[0].state.reminders, "denied");
  EXPECT_TRUE(host.settings_.get_bool(keys::kRemindersEnabled));
  // The change notice is posted, so it reaches the workspace only after the loop runs.
  host.loop_.run_until_idle();
  EXPECT_EQ(changed_events(host.workspace), 1);

  // Switching off asks nothing and shows nothing.
  post({{"operation", "reminders-enable"}, {"value", "false"}}, &host.settings_view);
  EXPECT_EQ(ui.privacy_shown.size(), 1u);
  EXPECT_FALSE(host.settings_.get_bool(keys::kRemindersEnabled));
}

// A request for something already answered just opens the pane and replies at once, with no change
// notice.
TEST_F(Handler, ARequestWhenAnsweredShowsThePaneAndFiresNoEvent) {
  consent.set("location", true);
  auto answer = post({{"operation", "location-request"}}, &host.settings_view);
  EXPECT_EQ(answer->calls, 1);
  ASSERT_EQ(ui.privacy_shown.size(), 1u);
  EXPECT_EQ(ui.privacy_shown[0].pane, platform::PrivacyPane::location_services);
  host.loop_.run_until_idle();
  EXPECT_EQ(changed_events(host.workspace), 0);

  // A request for something never answered asks, and replies with the answer only after it is
  // given.
  auto asked = post({{"operation", "calendar-request"}, {"kind", "reminders"}}, &host.settings_view);
  EXPECT_EQ(asked->calls, 0);
  prompt.answer(false);
  host.loop_.run_until_idle();
  EXPECT_EQ((*asked->value)["calendar"]["reminders"], "denied");
  EXPECT_EQ(changed_events(host.workspace), 1);
}

// Two pages (or a switch and a request) ask about the same thing at once:
// the person sees one question, and both replies and the store carry the
// one answer given. Questions about different things follow one another.
TEST_F(Handler, RequestsAtOnceAskOneQuestionAtATimeAndAgreeWithTheStore) {
  // All four are posted before the loop runs, so the two about events are in flight at the same
  // time.
  auto from_settings = post({{"operation", "calendar-request"}, {"kind", "events"}}, &host.settings_view);
  auto from_workspace = post({{"operation", "calendar-enable"}, {"value", "true"}}, &host.workspace);
  auto tasks = post({{"operation", "calendar-request"}, {"kind", "reminders"}}, &host.settings_view);
  auto location = post({{"operation", "location-request"}}, &host.settings_view);
  host.loop_.run_until_idle();

  struct Turn {
    platform::ConsentKind asked;
    bool allowed;
  };
  // Events are asked first, then reminders, then location, each only after the one before was
  // answered; one no answers both events askers.
  const Turn turns[] = {{platform::ConsentKind::events, false},
                        {platform::ConsentKind::reminders, true},
                        {platform::ConsentKind::location, true}};
  for (const auto& turn : turns) {
    ASSERT_EQ(prompt.questions.size(), 1u) << "questions stacked on screen";
    EXPECT_EQ(prompt.questions[0].kind, turn.asked);
    prompt.answer(turn.allowed);
    host.loop_.run_until_idle();
  }
  EXPECT_TRUE(prompt.questions.empty()) << "a question was asked twice";

  // Every asker got exactly one reply, and none of them an error.
  for (const auto& answer : {from_settings, from_workspace, tasks, location}) {
    ASSERT_EQ(answer->calls, 1);
    ASSERT_TRUE(answer->value) << answer->error.value_or("");
  }
  EXPECT_EQ((*from_settings->value)["calendar"]["events"], "denied");
  EXPECT_EQ((*from_workspace->value)["calendar"]["events"], "denied");
  EXPECT_EQ((*tasks->value)["calendar"]["reminders"], "allowed");
  EXPECT_EQ((*location->value)["location"]["permission"], "allowed");
  EXPECT_EQ(consent.state("events"), "denied");
  EXPECT_EQ(consent.state("reminders"), "allowed");
  EXPECT_EQ(consent.state("location"), "allowed");
}

// Everything is switched on and allowed except location, and the reminders and location switches
// are left off.
TEST_F(Handler, ConnectorRunsCheckTheSenderTheirSwitchAndTheirInput) {
  consent.set("events", true);
  consent.set("reminders", true);
  consent.set("location", true);
  host.settings_.set(keys::kCalendarEnabled, true);
  // The connectors ignore the computer-use switch; the sender still counts.
  EXPECT_EQ(run("mac_calendar", R"({"kind":"events"})", &host.settings_view)->error,
            "Only the workspace window runs computer use");
  EXPECT_EQ(run("mac_location", "{}", &host.settings_view)->error, "Only the workspace window runs computer use");
  // The sender is checked before the switch; from the workspace the switch decides, and its
  // message carries the "L:" prefix.
  EXPECT_EQ(run("mac_location")->error, "L:Location is off on this Mac.");
  EXPECT_EQ(run("mac_calendar", R"({"kind":"reminders"})")->error, "L:Reminders are off on this Mac.");
  // Input that is not JSON, is not an object, is cut off or has text after it is refused before
  // the connector sees it.
  for (const char* bad : {"[]", R"("events")", "{", R"({"kind":"events"} x)"}) {
    EXPECT_EQ(run("mac_calendar", bad)->error, "Invalid calendar request") << bad;
  }
  // The prefix is 26 bytes and the closing quote and brace 2, so 16356 spaces make exactly 16384
  // bytes, which is accepted.
  std::string big = R"({"kind":"events","query":")";
  big += std::string(16384 - big.size() - 2, ' ') + "\"}";
  ASSERT_EQ(big.size(), 16384u);
  EXPECT_TRUE(run("mac_calendar", big.c_str())->value);
  // One more space makes 16385 bytes, which is refused.
  big.insert(big.size() - 2, " ");
  EXPECT_EQ(run("mac_calendar", big.c_str())->error, "Invalid calendar request");

  // The handler passes "Events" on because the calendar switch is on; the connector's own refusal
  // comes back as a value with ok false, not as an error.
  auto ran = run("mac_calendar", R"({"kind":"Events"})");  // the calendar switch governs other kinds
  ASSERT_TRUE(ran->value);
  EXPECT_EQ(
      *ran->value,
      (Json{{"ok", false}, {"text", R"({"error":"kind must be events or reminders.","ok":false})"}, {"image", ""}}));
  // With computer use off, other tools still hear about it.
  EXPECT_EQ(run("mac_nothing")->error, "L:Computer use is off on this Mac.");
}

// The input is not JSON, yet the location run starts and waits for the service.
TEST_F(Handler, ALocationRunRepliesWhenTheFixArrives) {
  consent.set("location", true);
  host.settings_.set(keys::kLocationEnabled, true);
  auto answer = post({{"operation", "run"}, {"tool", "mac_location"}, {"input", "not read"}}, &host.workspace);
  host.loop_.run_until_idle();
  // Nothing is replied while the position is still pending.
  EXPECT_EQ(answer->calls, 0);
  source.report(platform::LocationFix{52.5, 13.4, 3000, at("2025-03-04T08:00")});
  host.loop_.run_until_idle();
  ASSERT_TRUE(answer->value);
  EXPECT_EQ((*answer->value)["ok"], true);
  EXPECT_EQ((*answer->value)["image"], "");
  // The position's time is written with the zone's offset, and the slash in the zone name is
  // escaped.
  EXPECT_EQ((*answer->value)["text"], R"({"accuracy_meters":3000,"latitude":52.5,"longitude":13.4,)"
                                      R"("measured_at":"2025-03-04T08:00:00+01:00","time_zone":"Europe\/Berlin"})");
}

}  // namespace
}  // namespace vesk::connectors
