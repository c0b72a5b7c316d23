// "veskComputer" on fakes: the checks of a tool run in their order, the state
// map, the settings operations, who hears of a change, the choosers and the
// connector icons.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/stub_window.h"
#include "bridge/settings.h"
#include "computer/computer_handler.h"
#include "harness.h"
#include "support/fake_web_view.h"

namespace vesk::computer {
namespace {

using namespace std::chrono_literals;
namespace keys = bridge::keys;
using testing::FakeWebView;

// Records one bridge::Reply. answered marks that the reply came, and value and error hold whatever
// was sent with it.
struct Answer {
  bool answered = false;
  std::optional<Json> value;
  std::optional<std::string> error;
};

// kOff is a string-table key that comes back through localized, while the other two texts are
// returned as they stand.
const char* kOff = "Computer use is off on this Mac.";
const char* kNotWorkspace = "Only the workspace window runs computer use";
const char* kBadRun = "Invalid computer use request";

class HandlerTest : public ::testing::Test, protected Desktop {
 protected:
  HandlerTest() {
    // Enabled by default so that runs reach the tool checks. The run-order test turns it off case
    // by case.
    settings.set(keys::kComputerEnabled, true);
    // These two installed apps are what the block-app chooser offers, which is why that test
    // expects exactly two.
    apps.installed_apps = {{"org.gnome.Calculator.desktop", "Calculator"}, {kEditor.id, kEditor.name}};
  }

  // Lets every hold and wait still pending come to its end.
  void TearDown() override { loop.advance(2min); }

  // Sends one request and lets whatever it starts run for `wait`.
  Answer call(bridge::Request request, platform::WebView* from, Duration wait = 0s) {
    // If the reply never comes within wait, the dereferenced Answer keeps answered false.
    auto answer = send(std::move(request), from);
    loop.advance(wait);
    return *answer;
  }
  // Sends one request; the answer fills in whenever the reply comes.
  std::shared_ptr<Answer> send(bridge::Request request, platform::WebView* from) {
    // The Answer is shared with the reply callback, so it outlives this call and fills in whenever
    // the handler replies, possibly after send has returned.
    auto answer = std::make_shared<Answer>();
    bridge::Reply reply([answer](std::optional<Json> v, std::optional<std::string> e) {
      answer->answered = true;
      answer->value = std::move(v);
      answer->error = std::move(e);
    });
    handler(request, from, std::move(reply));
    return answer;
  }
  // Without a sender argument the request comes from the settings view, as settings operations do.
  Answer call(bridge::Request request) { return call(std::move(request), &settings_view); }
  // Sends from workspace unless another view is given, and allows 30 seconds of virtual time for
  // the tool to finish.
  Answer run(std::string tool, std::string text, platform::WebView* from = nullptr) {
    return call({{"operation", "run"}, {"tool", std::move(tool)}, {"input", std::move(text)}},
                from ? from : &workspace, 30s);
  }

  // The plain-event scripts each view received.
  std::vector<std::size_t> events() const {
    // The order workspace, settings, quick matches the events vectors in the cases below.
    return {workspace.scripts.size(), settings_view.scripts.size(), quick.scripts.size()};
  }
  void forget_events() {
    workspace.scripts.clear();
    settings_view.scripts.clear();
    quick.scripts.clear();
  }

  bridge::Settings settings;
  Computer computer{loop, screen, input, apps, power};
  FakeWebView workspace;
  FakeWebView settings_view{"vesk://app/#/settings"};
  FakeWebView quick{"vesk://app/#/quick"};
  testing::StubWindow workspace_window;
  testing::StubWindow settings_window;
  // Every key passed to localized is recorded, so tests can see which texts go through the string
  // table.
  std::vector<std::string> looked_up;
  // The handler gets the three views, a view-to-window map in which quick has no window, and a
  // translator that wraps a key in brackets, so a translated text shows as "[key]".
  ComputerHandler handler{HandlerServices{
      .settings = settings,
      .computer = computer,
      .apps = apps,
      .ui = ui,
      .web_views = [this] { return bridge::WebViews{&workspace, &settings_view, &quick}; },
      .window_of = [this](const platform::WebView* v) -> platform::Window* {
        if (v == &workspace) return &workspace_window;
        if (v == &settings_view) return &settings_window;
        return nullptr;
      },
      .localized =
          [this](std::string_view key) {
            looked_up.emplace_back(key);
            return "[" + std::string(key) + "]";
          },
      .own_app_id = kVesk.id,
  }};
};

// --- Running a tool ---

TEST_F(HandlerTest, RunChecksComeInOrderWithTheirOwnTexts) {
  struct Case {
    const char* name;
    bool enabled;
    platform::WebView* from;
    bridge::Request request;
    std::string error;
  };
  // The off text is translated, hence the brackets.
  const std::string off = std::string("[") + kOff + "]";
  // The checks run in this order. The sender must be workspace, even when use is off or no tool is
  // named. Then the enabled switch is read. Then the tool name must match exactly, and the input
  // must be one JSON object with nothing before or after it, not even a NUL. "from settings while
  // off" proves the sender check comes first, and "off, no tool" proves the switch comes before
  // validation.
  const std::vector<Case> cases = {
      {"from settings", true, &settings_view, {{"tool", "mac_apps"}, {"input", "{}"}}, kNotWorkspace},
      {"from quick chat", true, &quick, {{"tool", "mac_apps"}, {"input", "{}"}}, kNotWorkspace},
      {"without a sender", true, nullptr, {{"tool", "mac_apps"}, {"input", "{}"}}, kNotWorkspace},
      {"from settings while off", false, &settings_view, {{"tool", "nothing"}}, kNotWorkspace},
      {"off", false, &workspace, {{"tool", "mac_apps"}, {"input", "{}"}}, off},
      {"off, unknown tool", false, &workspace, {{"tool", "mac_nothing"}, {"input", "[]"}}, off},
      {"off, no tool", false, &workspace, {}, off},
      {"unknown tool", true, &workspace, {{"tool", "mac_nothing"}, {"input", "{}"}}, kBadRun},
      {"tool in other case", true, &workspace, {{"tool", "MAC_APPS"}, {"input", "{}"}}, kBadRun},
      {"no tool", true, &workspace, {{"input", "{}"}}, kBadRun},
      {"no input", true, &workspace, {{"tool", "mac_apps"}}, kBadRun},
      {"array input", true, &workspace, {{"tool", "mac_apps"}, {"input", "[]"}}, kBadRun},
      {"string input", true, &workspace, {{"tool", "mac_apps"}, {"input", "\"{}\""}}, kBadRun},
      {"broken input", true, &workspace, {{"tool", "mac_apps"}, {"input", "{\"a\":"}}, kBadRun},
      {"empty input", true, &workspace, {{"tool", "mac_apps"}, {"input", ""}}, kBadRun},
      {"NUL after the object", true, &workspace, {{"tool", "mac_apps"}, {"input", std::string("{}\0", 3)}}, kBadRun},
      {"NUL then more", true, &workspace, {{"tool", "mac_apps"}, {"input", std::string("{}\0{\"a\":1}", 10)}},
       kBadRun},
      {"NUL inside a string", true, &workspace,
       {{"tool", "mac_apps"}, {"input", std::string("{\"a\":\"x\0y\"}", 11)}}, kBadRun},
      {"NUL before the object", true, &workspace, {{"tool", "mac_apps"}, {"input", std::string("\0{}", 3)}},
       kBadRun},
      {"text after the object", true, &workspace, {{"tool", "mac_apps"}, {"input", "{} x"}}, kBadRun},
      {"a second object", true, &workspace, {{"tool", "mac_apps"}, {"input", "{}{}"}}, kBadRun},
      {"a comma and more", true, &workspace, {{"tool", "mac_apps"}, {"input", R"({"a":1},{"b":2})"}}, kBadRun},
  };
  // c is a copy so that "operation":"run" can be added, and the switch is set before each call.
  for (auto c : cases) {
    settings.set(keys::kComputerEnabled, c.enabled);
    c.request["operation"] = "run";
    // The 30 seconds would let any tool that did start finish, so a missing side effect is not a
    // matter of time.
    const Answer a = call(c.request, c.from, 30s);
    EXPECT_TRUE(a.answered) << c.name;
    EXPECT_FALSE(a.value) << c.name;
    EXPECT_EQ(a.error.value_or("(none)"), c.error) << c.name;
  }
  // The off notice is looked up once for each of the three off cases from workspace, and no other
  // text is looked up.
  EXPECT_EQ(looked_up, std::vector<std::string>(3, kOff)) << "only the off notice goes through the string table";
  // None of the refused runs opened anything, asked for a capture or told any view.
  EXPECT_TRUE(apps.opened_uris.empty());
  EXPECT_TRUE(screen.requests.empty());
  EXPECT_EQ(events(), (std::vector<std::size_t>{0, 0, 0})) << "runs fire no event";
}

TEST_F(HandlerTest, InputIsLimitedTo16384BytesOfText) {
  // {"t":"…"} padded to an exact size, with two-byte letters so that the
  // limit is seen to count bytes, not characters.
  auto sized = [](std::size_t bytes, bool wide) {
    // With body {"t":" at 6 bytes and the closing "} at 2, 16384 bytes leaves room 16376, filled
    // by 8188 two-byte letters with no x. For 16385, room 16377 gets 8188 letters plus one x.
    std::string body = R"({"t":")";
    const std::size_t room = bytes - body.size() - 2;
    std::string fill;
    if (wide) {
      for (std::size_t i = 0; i + 2 <= room; i += 2) fill += "\xc3\xa9";  // é
      if (fill.size() < room) fill += "x";
    } else {
      fill.assign(room, 'x');
    }
    std::string out = body + fill + "\"}";
    EXPECT_EQ(out.size(), bytes);
    return out;
  };
  // In both encodings 16384 bytes are accepted and one more byte is refused, whatever the
  // character count.
  for (bool wide : {false, true}) {
    const Answer ok = run("mac_apps", sized(16384, wide));
    ASSERT_TRUE(ok.value) << ok.error.value_or("");
    EXPECT_EQ(ok.value->at("ok"), true);

    const Answer refused = run("mac_apps", sized(16385, wide));
    EXPECT_EQ(refused.error, kBadRun) << (wide ? "two-byte letters" : "ASCII");
  }
}

TEST_F(HandlerTest, ARunRepliesTheToolsRecordWithTheImageOrAnEmptyString) {
  // The reply has exactly three keys: ok, text (itself a JSON string) and image, which here is not
  // empty.
  const Answer shot = run("mac_screenshot", "{}");
  ASSERT_TRUE(shot.value) << shot.error.value_or("");
  EXPECT_EQ(shot.value->size(), 3u);
  EXPECT_EQ(shot.value->at("ok"), true);
  const auto text = parse_json(shot.value->at("text").get<std::string>());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->at("width"), 1280);
  EXPECT_FALSE(shot.value->at("image").get<std::string>().empty());

  const Answer listing = run("mac_apps", "{}");
  ASSERT_TRUE(listing.value);
  // A tool without a picture still sends "image", as an empty string.
  EXPECT_EQ(listing.value->at("image"), "");

  const Answer failed = run("mac_open", R"({"target":""})");
  // A tool failure arrives as a value with ok false and the tool's failure text.
  ASSERT_TRUE(failed.value) << "a tool failure is a reply value, not an error";
  EXPECT_EQ(failed.value->at("ok"), false);
  EXPECT_EQ(failed.value->at("text"), failure_text("Name an app, a web address or a file path."));
  EXPECT_EQ(failed.value->at("image"), "");
}

TEST_F(HandlerTest, TheRepliesOfSeveralRunsComeAsEachToolFinishes) {
  // With auto_answer reset, the capture waits for screen.answer. The screenshot stays pending
  // while mac_apps, sent after it, replies first, so each run replies when it finishes, not in
  // order of arrival.
  screen.auto_answer.reset();  // captures wait
  auto first = std::make_shared<Answer>();
  auto second = std::make_shared<Answer>();
  auto sink = [](std::shared_ptr<Answer> a) {
    return bridge::Reply([a](std::optional<Json> v, std::optional<std::string> e) {
      a->answered = true;
      a->value = std::move(v);
      a->error = std::move(e);
    });
  };
  handler({{"operation", "run"}, {"tool", "mac_screenshot"}, {"input", "{}"}}, &workspace, sink(first));
  handler({{"operation", "run"}, {"tool", "mac_apps"}, {"input", "{}"}}, &workspace, sink(second));
  loop.run_until_idle();
  EXPECT_FALSE(first->answered);
  EXPECT_TRUE(second->answered);
  // Answering the pending capture lets the first run finish.
  screen.answer(platform::Capture{.pixels = testing::solid_pixels(1280, 800, 0x336699)});
  loop.run_until_idle();
  ASSERT_TRUE(first->value);
  EXPECT_EQ(first->value->at("ok"), true);
}

// The names of the apps a "mac_apps" reply lists.
std::vector<std::string> listed(const Answer& a) {
  // Returns no names when there is no value, the text is not JSON or it has no "apps" key.
  std::vector<std::string> names;
  if (!a.value) return names;
  const auto text = parse_json(a.value->at("text").get<std::string>());
  if (!text || !text->contains("apps")) return names;
  for (const auto& app : text->at("apps")) names.push_back(app.get<std::string>());
  return names;
}

TEST_F(HandlerTest, ARunReadsTheSettingsAsTheyStandWhenItStarts) {
  // The entry without an id does not count as a block.
  settings.set(keys::kBlockedApps, Json::array({{{"id", kTerminal.id}, {"name", "Terminal"}},
                                                 {{"id", kEditor.id}, {"name", "Text Editor"}},
                                                 {{"name", "no id"}}}));
  settings.set(keys::kBlockedFolders, Json::array({"/home/p/Private", "relative/dir"}));
  settings.set(keys::kKeepAwake, true);

  // The folder block, set before the run, refuses the file.
  const Answer a = run("mac_open", R"({"target":"/home/p/Private/notes.txt"})");
  ASSERT_TRUE(a.value);
  EXPECT_EQ(a.value->at("text"), failure_text("The person blocked this folder for their assistant."));
  // With keep-awake on, this run takes one power hold.
  EXPECT_EQ(power.holds.size(), 1u) << "keep-awake is on for this run";
  // With the terminal and the editor blocked, only Vesk is listed.
  EXPECT_EQ(listed(run("mac_apps", "{}")), std::vector<std::string>{"Vesk"});

  settings.set(keys::kKeepAwake, false);
  settings.remove(keys::kBlockedApps);
  // Advancing two minutes lets the first run's hold end before the next run starts.
  loop.advance(2min);  // the first hold ends
  // The unblocked apps are listed again, and no new hold is taken. held() reads zero because the
  // earlier hold has ended.
  EXPECT_EQ(listed(run("mac_apps", "{}")), (std::vector<std::string>{"Text Editor", "Terminal", "Vesk"}));
  EXPECT_EQ(power.holds.size(), 1u) << "keep-awake is off for this run";
  EXPECT_EQ(power.held(), 0);
}

TEST_F(HandlerTest, AToolThatWaitsKeepsTheBlocksItStartedWith) {
  screen.auto_answer.reset();  // captures wait
  settings.set(keys::kBlockedApps, Json::array({{{"id", kEditor.id}, {"name", "Text Editor"}}}));
  const bridge::Request shot = {{"operation", "run"}, {"tool", "mac_screenshot"}, {"input", "{}"}};
  const auto first = send(shot, &workspace);
  loop.run_until_idle();
  ASSERT_EQ(screen.requests.size(), 1u);
  // The capture request carries the blocked ids as they stood when the screenshot started.
  EXPECT_EQ(screen.requests[0].blocked, std::set<std::string>{kEditor.id});

  // The person unblocks the editor while the capture waits, and another run
  // starts and ends meanwhile under the new blocks.
  const Answer unblocked = call({{"operation", "unblock-app"}, {"id", kEditor.id}});
  ASSERT_TRUE(unblocked.value);
  const auto listing = send({{"operation", "run"}, {"tool", "mac_apps"}, {"input", "{}"}}, &workspace);
  loop.run_until_idle();
  // A run started after the unblock lists the editor while the screenshot is still pending.
  EXPECT_EQ(listed(*listing), (std::vector<std::string>{"Text Editor", "Terminal", "Vesk"}));
  ASSERT_FALSE(first->answered);

  screen.answer(platform::Capture{.pixels = testing::solid_pixels(1280, 800, 0x336699)});
  loop.run_until_idle();
  ASSERT_TRUE(first->value);
  const auto text = parse_json(first->value->at("text").get<std::string>());
  ASSERT_TRUE(text);
  // The editor is frontmost here, as the next screenshot shows, but this run's starting blocks
  // still hide it.
  EXPECT_EQ(text->at("frontmost_app"), "") << "the running screenshot still hides the app blocked when it began";

  // The next screenshot runs under the new blocks.
  const auto next = send(shot, &workspace);
  loop.run_until_idle();
  ASSERT_EQ(screen.requests.size(), 2u);
  // The new screenshot starts after the unblock, so its request carries no blocked ids.
  EXPECT_TRUE(screen.requests[1].blocked.empty());
  screen.answer(platform::Capture{.pixels = testing::solid_pixels(1280, 800, 0x336699)});
  loop.run_until_idle();
  ASSERT_TRUE(next->value);
  EXPECT_EQ(parse_json(next->value->at("text").get<std::string>())->at("frontmost_app"), "Text Editor");
}

// --- State and settings ---

TEST_F(HandlerTest, TheStateMapReadsTheStoreAndTheProbes) {
  settings.set(keys::kKeepAwake, true);
  settings.set(keys::kPolicy, "ALLOW");
  // The entry without a name and the relative folder "b" are left out of the state, as the
  // expected map shows.
  settings.set(keys::kBlockedApps, Json::array({{{"id", kEditor.id}, {"name", "Text Editor"}}, {{"id", "x"}}}));
  settings.set(keys::kBlockedFolders, Json::array({"/srv/a", "b"}));
  // Accessibility reads from input and is reported false, while screen recording stays allowed.
  input.is_allowed = false;

  const Answer a = call({{"operation", "status"}});
  ASSERT_TRUE(a.value);
  // The stored "ALLOW" is not a valid policy, so the state reports "ask". A valid value such as
  // "deny" is reported as stored.
  const Json expected = {
      {"enabled", true},
      {"accessibility", false},
      {"screen", true},
      {"keepAwake", true},
      {"blocked", Json::array({{{"id", kEditor.id}, {"name", "Text Editor"}}})},
      {"fullDiskAccess", true},
      {"blockedFolders", Json::array({"/srv/a"})},
      {"policy", "ask"},
      // No connectors in this harness: their switches, and nothing asked.
      {"calendar",
       {{"enabled", false}, {"events", "not-asked"}, {"remindersEnabled", false}, {"reminders", "not-asked"}}},
      {"location", {{"enabled", false}, {"permission", "not-asked"}}},
      {"cutsOutBlockedApps", true},
      // The desktop route the ports were built for (X11 unless told).
      {"route", "x11"},
  };
  EXPECT_EQ(*a.value, expected);

  settings.set(keys::kPolicy, "deny");
  screen.allowed = false;
  const Answer b = call({{"operation", "status"}});
  EXPECT_EQ(b.value->at("policy"), "deny");
  EXPECT_EQ(b.value->at("screen"), false);
}

// Values are exact: enable and keep-awake take only "true" or "false", policy and request kinds
// are lowercase, and "Status" is an unknown operation. Every refusal leaves the settings as they
// were, shows no privacy window and fires no event.
TEST_F(HandlerTest, BadOperationsAndValuesAreRefusedWithTheirTexts) {
  struct Case {
    bridge::Request request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "Invalid computer use operation"},
      {{{"operation", "Status"}}, "Invalid computer use operation"},
      {{{"operation", "sleep"}}, "Invalid computer use operation"},
      {{{"operation", "enable"}}, "Invalid computer use value"},
      {{{"operation", "enable"}, {"value", "True"}}, "Invalid computer use value"},
      {{{"operation", "enable"}, {"value", "1"}}, "Invalid computer use value"},
      {{{"operation", "keep-awake"}, {"value", "yes"}}, "Invalid computer use value"},
      {{{"operation", "policy"}, {"value", "ASK"}}, "Invalid computer use policy"},
      {{{"operation", "policy"}}, "Invalid computer use policy"},
      {{{"operation", "request"}, {"kind", "Accessibility"}}, "Invalid permission"},
      {{{"operation", "request"}, {"kind", "events"}}, "Invalid permission"},
      {{{"operation", "unblock-folder"}}, "Invalid folder"},
      {{{"operation", "unblock-app"}, {"path", "/x"}}, "Invalid app"},
  };
  // Turned off first, so a wrongly accepted "enable" would show as a change.
  settings.set(keys::kComputerEnabled, false);
  for (const auto& c : cases) {
    const Answer a = call(c.request);
    EXPECT_EQ(a.error.value_or("(none)"), c.error) << c.request.size();
  }
  EXPECT_FALSE(settings.get_bool(keys::kComputerEnabled));
  EXPECT_FALSE(settings.has(keys::kPolicy));
  EXPECT_TRUE(ui.privacy_shown.empty());
  EXPECT_EQ(events(), (std::vector<std::size_t>{0, 0, 0}));
}

TEST_F(HandlerTest, ChangesReplyTheNewStateAndTellTheOtherViewsWhereTheyShould) {
  struct Case {
    platform::WebView* from;
    bridge::Request request;
    const char* key;  // the state entry that shows the change
    Json shown;
    std::vector<std::size_t> events;  // workspace, settings, quick chat
  };
  // Both stored lists hold duplicates (id "a" twice, "/x" twice). Unblocking removes every copy.
  settings.set(keys::kBlockedApps, Json::array({{{"id", "a"}, {"name", "A"}}, {{"id", "b"}, {"name", "B"}},
                                                 {{"id", "a"}, {"name", "A again"}}}));
  settings.set(keys::kBlockedFolders, Json::array({"/x", "/y", "/x"}));
  // enable, policy and unblock-app tell every view except the sender. Changes from settings reach
  // workspace and quick, from workspace reach settings and quick, and from quick reach workspace
  // and settings. keep-awake, unblock-folder and status tell none. Unblocking a folder that is not
  // listed still succeeds and leaves the list unchanged.
  const std::vector<Case> cases = {
      {&settings_view, {{"operation", "enable"}, {"value", "false"}}, "enabled", false, {1, 0, 1}},
      {&workspace, {{"operation", "enable"}, {"value", "true"}}, "enabled", true, {0, 1, 1}},
      {&settings_view, {{"operation", "policy"}, {"value", "deny"}}, "policy", "deny", {1, 0, 1}},
      {&settings_view, {{"operation", "keep-awake"}, {"value", "true"}}, "keepAwake", true, {0, 0, 0}},
      {&settings_view, {{"operation", "unblock-folder"}, {"path", "/x"}}, "blockedFolders", Json::array({"/y"}),
       {0, 0, 0}},
      {&settings_view, {{"operation", "unblock-folder"}, {"path", "/z"}}, "blockedFolders", Json::array({"/y"}),
       {0, 0, 0}},
      {&quick, {{"operation", "unblock-app"}, {"id", "a"}}, "blocked", Json::array({{{"id", "b"}, {"name", "B"}}}),
       {1, 1, 0}},
      {&settings_view, {{"operation", "status"}}, "policy", "deny", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    forget_events();
    const Answer a = call(c.request, c.from);
    ASSERT_TRUE(a.value) << c.request.at("operation") << ": " << a.error.value_or("");
    EXPECT_EQ(a.value->at(c.key), c.shown) << c.request.at("operation");
    EXPECT_EQ(events(), c.events) << c.request.at("operation");
    // The event is the only script any view receives.
    for (const FakeWebView* view : {&workspace, &settings_view, &quick}) {
      for (const auto& script : view->scripts)
        EXPECT_EQ(script, "window.dispatchEvent(new Event('vesk-computer-changed'))");
    }
  }
  EXPECT_EQ(settings.get_string(keys::kPolicy), "deny");
  EXPECT_TRUE(settings.get_bool(keys::kKeepAwake));
}

TEST_F(HandlerTest, PermissionRequestsShowThePrivacyWindowAtTheirPane) {
  // The state shown with each pane mirrors the probes: accessibility off, screen recording and
  // full disk access on.
  input.is_allowed = false;
  struct Case {
    bridge::Request request;
    platform::PrivacyPane pane;
  };
  const std::vector<Case> cases = {
      {{{"operation", "request"}, {"kind", "accessibility"}}, platform::PrivacyPane::accessibility},
      {{{"operation", "request"}, {"kind", "screen"}}, platform::PrivacyPane::screen_recording},
      {{{"operation", "full-disk-access"}}, platform::PrivacyPane::full_disk_access},
  };
  for (const auto& c : cases) {
    ui.privacy_shown.clear();
    const Answer a = call(c.request);
    ASSERT_TRUE(a.value);
    EXPECT_EQ(a.value->at("accessibility"), false);
    // One request, one window: the person never sees it open twice.
    ASSERT_EQ(ui.privacy_shown.size(), 1u) << static_cast<int>(c.pane);
    for (const auto& shown : ui.privacy_shown) {
      EXPECT_EQ(shown.pane, c.pane);
      EXPECT_FALSE(shown.state.accessibility);
      EXPECT_TRUE(shown.state.screen_recording);
      EXPECT_TRUE(shown.state.full_disk_access);
    }
  }
  EXPECT_EQ(events(), (std::vector<std::size_t>{0, 0, 0}));
}

// --- Choosers ---

TEST_F(HandlerTest, BlockingAnAppStoresItLastAndAlwaysRepliesAndTells) {
  settings.set(keys::kBlockedApps, Json::array({{{"id", kEditor.id}, {"name", "Old name"}}, {{"id", "b"}, {"name", "B"}}}));
  struct Case {
    const char* name;
    std::optional<platform::InstalledApp> choice;
    Json blocked;
  };
  const Json before = Json::array({{{"id", kEditor.id}, {"name", "Old name"}}, {{"id", "b"}, {"name", "B"}}});
  const Json moved = Json::array({{{"id", "b"}, {"name", "B"}}, {{"id", kEditor.id}, {"name", "Text Editor"}}});
  // Cancelling, choosing this app itself or choosing an app without an id leaves the list as it
  // was. Choosing an already blocked app moves it to the end under its current name.
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, before},
      {"this app itself", platform::InstalledApp{kVesk.id, "Vesk"}, before},
      {"no id", platform::InstalledApp{"", "Nameless"}, before},
      {"already blocked", platform::InstalledApp{kEditor.id, "Text Editor"}, moved},
  };
  for (const auto& c : cases) {
    forget_events();
    auto answer = std::make_shared<Answer>();
    // This reply keeps only the value, and the error is ignored.
    handler({{"operation", "block-app"}}, &settings_view,
            bridge::Reply([answer](std::optional<Json> v, std::optional<std::string> e) {
              answer->answered = true;
              answer->value = std::move(v);
            }));
    ASSERT_FALSE(ui.app_choices.empty());
    // The chooser is parented to the window of the view that asked.
    EXPECT_EQ(ui.app_choices.back().parent, &settings_window) << "modal to the sender's window";
    EXPECT_EQ(ui.app_choices.back().offered.size(), 2u);
    EXPECT_FALSE(answer->answered) << "the reply waits for the chooser";
    // Answering the chooser sends the reply at once, with no loop run in between.
    ui.answer_app(c.choice);
    ASSERT_TRUE(answer->value) << c.name;
    EXPECT_EQ(answer->value->at("blocked"), c.blocked) << c.name;
    // Even when nothing changes, workspace and quick are told.
    EXPECT_EQ(events(), (std::vector<std::size_t>{1, 0, 1})) << c.name;
  }
}

TEST_F(HandlerTest, BlockingAFolderStoresItResolvedSortedAndOnce) {
  namespace fs = std::filesystem;
  // The process id keeps separate test processes apart, and remove_all clears anything left by an
  // earlier run.
  const fs::path root = fs::temp_directory_path() / ("vesk-handler-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "real" / "inner");
  fs::create_directories(root / "other");
  fs::create_directory_symlink(root / "real", root / "link");
  const std::string real = fs::canonical(root / "real").string();
  const std::string other = fs::canonical(root / "other").string();
  settings.set(keys::kBlockedFolders, Json::array({"/zzz"}));

  // Sends block-folder, checks that no reply comes before the chooser is answered, then returns
  // the stored folder list, or null Json if no value came.
  auto block = [&](std::optional<std::string> chosen, platform::WebView* from) {
    auto answer = std::make_shared<Answer>();
    handler({{"operation", "block-folder"}}, from, bridge::Reply([answer](std::optional<Json> v, auto) {
              answer->answered = true;
              answer->value = std::move(v);
            }));
    EXPECT_FALSE(answer->answered);
    ui.answer_folder(std::move(chosen));
    EXPECT_TRUE(answer->value);
    return answer->value ? answer->value->at("blockedFolders") : Json();
  };

  // other/../link/inner/.. resolves to real. The stored list is sorted, so real comes before
  // "/zzz".
  EXPECT_EQ(block((root / "other" / ".." / "link" / "inner" / "..").string(), &settings_view),
            Json::array({real, "/zzz"}));
  EXPECT_EQ(ui.folder_choices.back().parent, &settings_window);
  // The trailing slash resolves to the same folder, which is not stored twice.
  EXPECT_EQ(block(real + "/", &settings_view), Json::array({real, "/zzz"})) << "no duplicate";
  // other sorts before real. With no sender, the chooser gets no parent.
  EXPECT_EQ(block(other, nullptr), Json::array({other, real, "/zzz"}));
  EXPECT_EQ(ui.folder_choices.back().parent, nullptr) << "no sender: modal to the application";
  // Cancelling leaves the list as it was.
  EXPECT_EQ(block(std::nullopt, &settings_view), Json::array({other, real, "/zzz"}));
  // Unlike app blocking, folder blocking tells no view.
  EXPECT_EQ(events(), (std::vector<std::size_t>{0, 0, 0})) << "folders fire no event";
  fs::remove_all(root);
}

// --- Icons ---

TEST_F(HandlerTest, ConnectorIconsUseTheFirstInstalledCandidateAndAreWorkedOutOnce) {
  apps.installed_apps = {{"chromium.desktop", "Chromium"},
                         {"google-chrome.desktop", "Google Chrome"},
                         {"org.gnome.Maps.desktop", "Maps"},
                         {"org.gnome.Calendar.desktop", "Calendar"}};
  // The calendar is installed but has no icon, and the "computer" icon is what fills the "mac"
  // key.
  apps.icons = {{"chromium.desktop", "PNG-chromium"},
                {"google-chrome.desktop", "PNG-chrome"},
                {"org.gnome.Maps.desktop", "PNG-maps"},
                {"computer", std::string("\x89PNG\r\n", 6)}};
  // The browser key takes the icon of the second installed app, not the first, so candidates are
  // tried in the handler's own order rather than the installed order.
  const Answer a = call({{"operation", "app-icons"}});
  ASSERT_TRUE(a.value);
  const Json expected = {
      {"browser", "data:image/png;base64,UE5HLWNocm9tZQ=="},
      {"location", "data:image/png;base64,UE5HLW1hcHM="},
      {"mac", "data:image/png;base64,iVBORw0K"},
  };
  EXPECT_EQ(*a.value, expected) << "an installed calendar without an icon gets no key";

  // Adding a calendar icon and another installed app changes nothing, because the first result is
  // kept.
  apps.icons["org.gnome.Calendar.desktop"] = "PNG-calendar";
  apps.installed_apps.push_back({"bytedance-lark.desktop", "Lark"});
  apps.icons["bytedance-lark.desktop"] = "PNG-lark";
  EXPECT_EQ(call({{"operation", "app-icons"}}).value, expected) << "kept from the first time";
}

}  // namespace
}  // namespace vesk::computer
