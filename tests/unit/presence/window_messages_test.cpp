/*
 * Tests how the presence layer handles messages posted by the app's three pages, each a body with
 * a name and an optional value, sent from one web view or from none. Most tests check that a
 * message acts only when it comes from the right page, by reading the fixture's action log, the
 * scripts each fake web view ran, and the fake badge, appearance and desktop services.
 * quick_height is tested on its own as a pure parser.
 */
#include <gtest/gtest.h>

#include "presence_fixture.h"

namespace vesk::presence {
namespace {

using platform::AppearanceMode;

// Only plain decimal text with an optional sign, fraction and exponent is read, along with nan and
// inf; results clamp into 204 to 720, so 1e2 gives 100 and rises to 204 and nan reads as 204,
// while surrounding spaces, hex or a doubled sign give nullopt.
TEST(QuickHeight, ReadsThePlainNumberFormAndClamps) {
  struct Case {
    const char* text;
    std::optional<double> height;
  } cases[] = {
      {"100", 204},
      {"1000", 720},
      {"5000", 720},
      {"300.4", 300.4},
      {"300", 300},
      {"+300", 300},
      {"-5", 204},
      {"1e2", 204},
      {"4.5e2", 450},
      {"nan", 204},
      {"inf", 720},
      {"-inf", 204},
      {"1e999", 720},
      {"1e-999", 204},
      {" 300", std::nullopt},
      {"300 ", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"--3", std::nullopt},
      {"+-3", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quick_height(c.text), c.height) << c.text;
}

TEST_F(PresenceTest, QuickChatMessagesCountOnlyFromTheQuickChatPage) {
  // Only this first message counts, stored clamped to 204: the value must parse, must be present,
  // and quick-size from the workspace is ignored.
  window({{"name", "quick-size"}, {"value", "100"}}, &host.quick);
  window({{"name", "quick-size"}, {"value", " 300"}}, &host.quick);
  window({{"name", "quick-size"}}, &host.quick);
  window({{"name", "quick-size"}, {"value", "500"}}, &host.workspace);
  window({{"name", "quick-close"}}, &host.settings_view);
  window({{"name", "quick-ready"}}, &host.workspace);
  window({{"name", "quick-sent"}}, &host.settings_view);
  window({{"name", "workspace"}}, &host.workspace);
  EXPECT_EQ(quick.heights, std::vector<double>{204});
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(host.workspace.scripts.empty());

  // From the quick page, quick-close and quick-sent both hide the panel, quick-sent also tells the
  // workspace that its conversations changed, and workspace opens the workspace.
  window({{"name", "quick-close"}}, &host.quick);
  window({{"name", "quick-ready"}}, &host.quick);
  window({{"name", "quick-sent"}}, &host.quick);
  window({{"name", "workspace"}}, &host.quick);
  EXPECT_EQ(log, (std::vector<std::string>{"quick.hide", "quick.ready", "quick.hide", "show-workspace"}));
  EXPECT_EQ(host.workspace.scripts,
            std::vector<std::string>{"window.dispatchEvent(new Event('vesk-conversations-changed'))"});
}

TEST_F(PresenceTest, SettingsFromQuickChatHidesThePanelThenOpensSettings) {
  // From the quick page the panel hides before settings opens; a section name is kept only when
  // accepted, so "General" and a 41-character value open settings with no section.
  window({{"name", "settings"}, {"value", "general"}}, &host.quick);
  window({{"name", "settings"}, {"value", "General"}}, &host.workspace);
  window({{"name", "settings"}, {"value", std::string(41, 'a')}}, &host.settings_view);
  EXPECT_EQ(log, (std::vector<std::string>{"quick.hide", "show-settings:general", "show-settings:<none>",
                                           "show-settings:<none>"}));
}

TEST_F(PresenceTest, AnEmptyBodyFromQuickChatDoesNothing) {
  // An empty body has no name, so nothing acts, whether it comes from the quick page or elsewhere.
  window({}, &host.quick);
  window({}, &host.workspace);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(appearance.applied.empty());
}

TEST_F(PresenceTest, ReportAndDraftComeOnlyFromSettings) {
  window({{"name", "report"}}, &host.workspace);
  window({{"name", "draft"}, {"value", "hello"}}, &host.workspace);
  window({{"name", "draft"}, {"value", "hello"}}, &host.quick);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(host.workspace.scripts.empty());

  window({{"name", "report"}}, &host.settings_view);
  // The draft is inserted as a double-quoted script string with its inner quotes escaped, so the
  // text arrives intact as the event detail.
  window({{"name", "draft"}, {"value", "a \"quoted\" </script> line"}}, &host.settings_view);
  EXPECT_EQ(log, (std::vector<std::string>{"show-workspace", "show-workspace"}));
  EXPECT_EQ(host.workspace.scripts,
            (std::vector<std::string>{
                "window.dispatchEvent(new Event('vesk-report-problem'))",
                R"(window.dispatchEvent(new CustomEvent('vesk-draft', {detail:"a \"quoted\" </script> line"})))"}));
}

TEST_F(PresenceTest, DraftLimitCountsUtf16Units) {
  // 7,999 emoji take 15,998 units; two more ASCII letters reach the limit.
  std::string at_limit;
  for (int i = 0; i < 7999; ++i) at_limit += "\xF0\x9F\x98\x80";
  at_limit += "ab";
  window({{"name", "draft"}, {"value", at_limit}}, &host.settings_view);
  // One unit more is refused, as are an empty, missing or non-UTF-8 value, so only the first draft
  // opens the workspace.
  window({{"name", "draft"}, {"value", at_limit + "c"}}, &host.settings_view);
  window({{"name", "draft"}, {"value", ""}}, &host.settings_view);
  window({{"name", "draft"}}, &host.settings_view);
  window({{"name", "draft"}, {"value", "\xC3\x28"}}, &host.settings_view);  // not UTF-8
  EXPECT_EQ(log, std::vector<std::string>{"show-workspace"});
  EXPECT_EQ(host.workspace.scripts.size(), 1u);
}

TEST_F(PresenceTest, BadgeTakesOneOrTwoDigitsWithAnOptionalPlusFromTheWorkspace) {
  // Accepted are one digit from 1, two digits not starting with 0, and a trailing plus as in 9+;
  // zero, three digits, an inner or leading plus and spaces are refused, as are values sent from
  // the other pages.
  for (const char* v : {"9+", "99", "1", "0", "100", "1+2", "09", "+", "9++", " 9"})
    window({{"name", "badge"}, {"value", v}}, &host.workspace);
  window({{"name", "badge"}, {"value", "7"}}, &host.settings_view);
  window({{"name", "badge"}, {"value", "7"}}, &host.quick);
  EXPECT_EQ(badge.shown, (std::vector<std::string>{"9+", "99", "1"}));
  EXPECT_EQ(presence->badge_text(), "1");
  // An empty or missing value clears the badge, and each clear is still passed on to the badge.
  window({{"name", "badge"}, {"value", ""}}, &host.workspace);
  window({{"name", "badge"}}, &host.workspace);
  EXPECT_EQ(badge.shown, (std::vector<std::string>{"9+", "99", "1", "", ""}));
  EXPECT_EQ(presence->badge_text(), "");
}

TEST_F(PresenceTest, DocumentAddressesOpenOnlyOnSubdomainsOfTheServiceOverHttps) {
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://docs.larksuite.com/docx/1", true},
      {"https://a.b.feishu.cn/x?y#z", true},
      {"https://DOCS.Feishu.CN/x", true},
      {"https://larksuite.com/docx/1", false},
      {"http://docs.larksuite.com/docx/1", false},
      {"https://docs.larksuite.com.evil.example/x", false},
      {"https://evil.example/.larksuite.com", false},
      {"https://evillarksuite.com/", false},
      {"javascript:alert(1)//.larksuite.com", false},
      {"docs.larksuite.com", false},
  };
  // Only https addresses whose host is a subdomain of the service's domains open; the host
  // compares case-insensitively, while the bare domain, a lookalike suffix and a domain named only
  // in the path are refused.
  for (const auto& c : cases) {
    desktop.opened.clear();
    window({{"name", "open-lark"}, {"value", c.url}}, &host.settings_view);
    EXPECT_EQ(desktop.opened.size(), c.opens ? 1u : 0u) << c.url;
  }
}

TEST_F(PresenceTest, LanguageIsStoredThenEveryPageReloads) {
  // zh-CN is stored as zh-Hans in a one-element array, and every page reloads once.
  window({{"name", "language"}, {"value", "zh-CN"}}, &host.settings_view);
  EXPECT_EQ(host.settings().value("AppleLanguages"), Json::array({"zh-Hans"}));
  EXPECT_EQ(host.workspace.reloads + host.settings_view.reloads + host.quick.reloads, 3);

  window({{"name", "language"}, {"value", "en"}}, &host.settings_view);
  EXPECT_EQ(host.settings().value("AppleLanguages"), Json::array({"en"}));

  // Other codes, an empty value and a language message from the workspace change nothing and
  // reload nothing.
  for (const char* other : {"zh-TW", "zh-Hans", "fr", ""})
    window({{"name", "language"}, {"value", other}}, &host.settings_view);
  window({{"name", "language"}, {"value", "system"}}, &host.workspace);
  EXPECT_EQ(host.settings().value("AppleLanguages"), Json::array({"en"}));
  EXPECT_EQ(host.workspace.reloads, 2);

  // system removes the stored language, and every page reloads a third time.
  window({{"name", "language"}, {"value", "system"}}, &host.settings_view);
  EXPECT_FALSE(host.settings().has("AppleLanguages"));
  EXPECT_EQ(host.quick.reloads, 3);
}

TEST_F(PresenceTest, AppearanceAppliesTheThreeWordsAndTellsTheOtherPages) {
  // Only dark, light and system are applied; auto or a missing value is ignored.
  window({{"name", "appearance"}, {"value", "auto"}}, &host.settings_view);
  window({{"name", "appearance"}}, &host.settings_view);
  EXPECT_TRUE(appearance.applied.empty());
  EXPECT_TRUE(host.workspace.scripts.empty());

  window({{"name", "appearance"}, {"value", "dark"}}, &host.settings_view);
  window({{"name", "appearance"}, {"value", "light"}}, &host.quick);
  window({{"name", "appearance"}, {"value", "system"}}, &host.workspace);
  EXPECT_EQ(appearance.applied,
            (std::vector<AppearanceMode>{AppearanceMode::Dark, AppearanceMode::Light, AppearanceMode::System}));
  const std::string event = "window.dispatchEvent(new Event('vesk-appearance-changed'))";
  // Each of the three changes notifies the two pages other than its sender, so every page ends
  // with two events.
  EXPECT_EQ(host.workspace.scripts, (std::vector<std::string>{event, event}));
  EXPECT_EQ(host.settings_view.scripts, (std::vector<std::string>{event, event}));
  EXPECT_EQ(host.quick.scripts, (std::vector<std::string>{event, event}));
}

TEST_F(PresenceTest, AProviderSavedInOnePageIsToldToTheOthers) {
  const std::string event = "window.dispatchEvent(new Event('vesk-provider-changed'))";
  struct Case {
    platform::WebView* from;
    std::vector<std::string> workspace, settings, quick;
  } cases[] = {
      {&host.settings_view, {event}, {}, {event}},
      {&host.workspace, {}, {event}, {event}},
      {&host.quick, {event}, {event}, {}},
      {nullptr, {}, {}, {}},
  };
  for (auto& c : cases) {
    host.workspace.scripts.clear();
    host.settings_view.scripts.clear();
    host.quick.scripts.clear();
    window({{"name", "provider-changed"}}, c.from);
    EXPECT_EQ(host.workspace.scripts, c.workspace);
    EXPECT_EQ(host.settings_view.scripts, c.settings);
    EXPECT_EQ(host.quick.scripts, c.quick);
  }
  testing::FakeWebView stray;  // no view of this app
  window({{"name", "provider-changed"}}, &stray);
  EXPECT_TRUE(host.workspace.scripts.empty());
}

TEST_F(PresenceTest, CompanionComesFromTheWorkspaceAndReachesAViewBuiltLater) {
  // Companion messages count only from the workspace, and the state is localised with a leading
  // capital.
  window({{"name", "companion"}, {"value", "Kit"}, {"state", "thinking"}}, &host.settings_view);
  EXPECT_EQ(presence->companion_name(), "");
  window({{"name", "companion"}, {"value", "Kit"}, {"state", "thinking"}}, &host.workspace);
  EXPECT_EQ(presence->companion_name(), "Kit");
  EXPECT_EQ(presence->companion_state(), "L:Thinking");

  struct View : CompanionView {
    void show_companion(const std::string& name, const std::string& state) override {
      shown.push_back(name + "|" + state);
    }
    std::vector<std::string> shown;
  } view;
  // Attaching a view passes on the current name and state at once; a missing value clears the
  // name, and idle shows an empty state.
  presence->set_companion_view(&view);
  window({{"name", "companion"}, {"state", "speaking"}}, &host.workspace);
  window({{"name", "companion"}, {"value", "Kit"}, {"state", "idle"}}, &host.workspace);
  EXPECT_EQ(view.shown, (std::vector<std::string>{"Kit|L:Thinking", "|L:Speaking", "Kit|"}));
  // The view is a local, so it is detached before it goes out of scope.
  presence->set_companion_view(nullptr);
}

TEST_F(PresenceTest, TitleBarDoubleClickFollowsTheStoredThenTheDesktopsChoice) {
  // With no stored choice the settings window zooms; a stored Minimize minimises the window and
  // None does nothing.
  window({{"name", "window-zoom"}}, &host.settings_view);
  EXPECT_EQ(host.settings_window.zooms, 1);
  host.settings().set("AppleActionOnDoubleClick", "Minimize");
  window({{"name", "window-zoom"}}, &host.workspace);
  EXPECT_TRUE(host.workspace_window.minimized_);
  host.settings().set("AppleActionOnDoubleClick", "None");
  window({{"name", "window-zoom"}}, &host.quick);
  EXPECT_EQ(host.quick_window.zooms, 0);
  host.settings().remove("AppleActionOnDoubleClick");
  // With no stored choice, a window that cannot resize does not zoom, and the desktop's own choice
  // is used instead.
  host.quick_window.resizable_ = false;
  window({{"name", "window-zoom"}}, &host.quick);
  EXPECT_EQ(host.quick_window.zooms, 0);
  desktop.double_click = "Minimize";
  window({{"name", "window-zoom"}}, &host.quick);
  EXPECT_TRUE(host.quick_window.minimized_);
}

TEST_F(PresenceTest, UnknownNamesAndMissingSendersDoNothing) {
  // The settings message without a sender still opens settings with no section, while window-zoom
  // needs a sender.
  window({{"name", "nonsense"}}, &host.workspace);
  window({{"name", "settings"}}, nullptr);
  window({{"name", "window-zoom"}}, nullptr);
  // Without a sender only "settings", "open-lark" and "appearance" can act.
  EXPECT_EQ(log, std::vector<std::string>{"show-settings:<none>"});
  // badge and report also need a sender.
  window({{"name", "badge"}, {"value", "3"}}, nullptr);
  window({{"name", "report"}}, nullptr);
  EXPECT_TRUE(badge.shown.empty());
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace vesk::presence
