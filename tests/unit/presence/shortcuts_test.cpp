/*
 * Tests the Shortcuts service, which registers global hot keys from stored settings, answers read,
 * write and reset requests from the pages, and turns key events into quick chat and dictation
 * actions. FakeHotKeys logs each add and remove and can refuse combinations marked as held
 * elsewhere, while a ManualLoop lets tests control when posted actions run. The translation
 * callback prefixes every string with "L:" so tests can see which text is localised. As the logs
 * show, ids 1, 2 and 3 belong to quickChat, dictationHold and dictationToggle.
 */
#include "presence/shortcuts.h"

#include <gtest/gtest.h>

#include <set>

#include "base/manual_loop.h"

namespace vesk::presence {
namespace {

class FakeHotKeys : public platform::HotKeys {
 public:
  // Every attempt is logged, even one that then fails because the combination is held elsewhere; a
  // failed add leaves the id inactive.
  bool add(std::uint32_t id, std::uint32_t key_code, std::uint32_t modifiers) override {
    log.push_back("add " + std::to_string(id) + ":" + std::to_string(key_code) + "/" + std::to_string(modifiers));
    if (held_elsewhere.contains({key_code, modifiers})) return false;
    active[id] = {key_code, modifiers};
    return true;
  }
  void remove(std::uint32_t id) override {
    // Only removing an active id is logged, so removals of ids that were never registered stay out
    // of the log.
    if (active.erase(id)) log.push_back("remove " + std::to_string(id));
  }
  void set_handler(std::function<void(std::uint32_t, bool)> h) override { handler = std::move(h); }

  std::vector<std::string> log;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> active;
  std::set<std::pair<std::uint32_t, std::uint32_t>> held_elsewhere;
  std::function<void(std::uint32_t, bool)> handler;
};

class ShortcutsTest : public ::testing::Test {
 protected:
  ShortcutsTest() {
    shortcuts.set_actions({.toggle_quick_chat = [this] { actions.push_back("toggle-quick"); },
                           .quick_dictate = [this](std::string_view a) { actions.push_back(std::string(a)); }});
    shortcuts.on_quick_chat_changed([this] { ++quick_changes; });
  }

  struct Answer {
    std::optional<Json> value;
    std::optional<std::string> error;
  };
  // handle is expected to reply before it returns, since the answer is read straight after the
  // call.
  Answer ask(bridge::Request request) {
    Answer answer;
    shortcuts.handle(request, bridge::Reply([&](std::optional<Json> v, std::optional<std::string> e) {
                       answer.value = std::move(v);
                       answer.error = std::move(e);
                     }));
    return answer;
  }
  static Json state(int code, unsigned modifiers, bool registered) {
    return Json{{"code", code}, {"modifiers", modifiers}, {"registered", registered}};
  }

  ManualLoop loop;
  bridge::Settings settings;
  FakeHotKeys hot_keys;
  Shortcuts shortcuts{loop, settings, hot_keys, [](std::string_view k) { return "L:" + std::string(k); }};
  std::vector<std::string> actions;
  int quick_changes = 0;
};

TEST_F(ShortcutsTest, LaunchRegistersQuickChatOnOptionSpaceOnly) {
  // A read with no id addresses quickChat; before register_hot_keys it reports the fallback as not
  // registered.
  EXPECT_EQ(ask({{"operation", "read"}}).value, state(49, 2048, false)) << "never attempted";
  shortcuts.register_hot_keys();
  EXPECT_EQ(hot_keys.log, std::vector<std::string>{"add 1:49/2048"});
  EXPECT_EQ(quick_changes, 1);
  EXPECT_EQ(ask({{"operation", "read"}}).value, state(49, 2048, true));
  // An unset dictation shortcut reads as code -1.
  EXPECT_EQ(ask({{"id", "dictationHold"}, {"operation", "read"}}).value, state(-1, 0, false));
}

TEST_F(ShortcutsTest, MalformedRequestsAnswerTheirErrors) {
  shortcuts.register_hot_keys();
  // The first two cases show the id is checked before the operation. Code 128, a minus sign,
  // letters, spaces and an empty code are refused, and only some modifier values pass; the last
  // case collides with quickChat's fallback and gets the localised error.
  struct Case {
    bridge::Request request;
    const char* error;
  } cases[] = {
      {{{"id", "other"}}, "Invalid shortcut"},
      {{{"id", "other"}, {"operation", "read"}}, "Invalid shortcut"},
      {{}, "Invalid shortcut operation"},
      {{{"operation", "delete"}}, "Invalid shortcut operation"},
      {{{"operation", "write"}, {"modifiers", "2048"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "128"}, {"modifiers", "2048"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "-1"}, {"modifiers", "2048"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "12a"}, {"modifiers", "2048"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", " 12"}, {"modifiers", "2048"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", ""}, {"modifiers", "2048"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "12"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "12"}, {"modifiers", "512"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "12"}, {"modifiers", "0"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "12"}, {"modifiers", "1024"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "12"}, {"modifiers", "3072"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "12"}, {"modifiers", "4294967296"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "12"}, {"modifiers", "-256"}}, "Invalid shortcut"},
      {{{"operation", "write"}, {"code", "12"}, {"modifiers", "2049"}}, "Invalid shortcut"},
      {{{"id", "dictationToggle"}, {"operation", "write"}, {"code", "49"}, {"modifiers", "2048"}},
       "L:Another Vesk shortcut already uses these keys."},
  };
  for (const auto& c : cases) {
    const auto answer = ask(c.request);
    EXPECT_EQ(answer.error, c.error) << Json(c.request).dump();
    EXPECT_FALSE(answer.value);
  }
  // None of the failed writes stored anything.
  EXPECT_FALSE(settings.has("dictation.toggleKeyCode"));
  EXPECT_FALSE(settings.has("quickChat.keyCode"));
}

TEST_F(ShortcutsTest, WriteStoresRegistersAndCompareOnlyWithTheOtherShortcuts) {
  shortcuts.register_hot_keys();
  // A leading plus in the code is accepted, and the stored combination is registered at once.
  auto a = ask({{"id", "dictationHold"}, {"operation", "write"}, {"code", "+3"}, {"modifiers", "4608"}});
  EXPECT_EQ(a.value, state(3, 4608, true));
  EXPECT_EQ(settings.get_int("dictation.holdKeyCode"), 3);
  EXPECT_EQ(settings.get_int("dictation.holdModifiers"), 4608);
  // The combination it already has.
  EXPECT_EQ(ask({{"id", "dictationHold"}, {"operation", "write"}, {"code", "3"}, {"modifiers", "4608"}}).value,
            state(3, 4608, true));
  // A quickChat write of dictationHold's combination conflicts, while rewriting an id's own
  // combination does not.
  EXPECT_EQ(ask({{"operation", "write"}, {"code", "3"}, {"modifiers", "4608"}}).error,
            "L:Another Vesk shortcut already uses these keys.");
  // Only the launch registration changed quickChat, so neither the dictation writes nor the
  // refused quickChat write notified listeners.
  EXPECT_EQ(quick_changes, 1);
}

TEST_F(ShortcutsTest, ACombinationHeldElsewhereIsStoredButNotRegistered) {
  hot_keys.held_elsewhere.insert({0, 4352});
  shortcuts.register_hot_keys();
  // The combination is stored even though registering it fails, and the reply reports it as
  // unregistered; the change still notifies quickChat listeners.
  auto a = ask({{"operation", "write"}, {"code", "0"}, {"modifiers", "4352"}});
  EXPECT_EQ(a.value, state(0, 4352, false));
  EXPECT_EQ(settings.get_int("quickChat.keyCode"), 0);
  EXPECT_FALSE(hot_keys.active.contains(1)) << "the old grab is gone too";
  EXPECT_EQ(quick_changes, 2);
}

TEST_F(ShortcutsTest, ResetReturnsToTheFallbackOrToNothing) {
  shortcuts.register_hot_keys();
  ask({{"operation", "write"}, {"code", "0"}, {"modifiers", "256"}});
  ask({{"id", "dictationHold"}, {"operation", "write"}, {"code", "1"}, {"modifiers", "256"}});
  // Resetting quickChat registers the fallback again, while resetting a dictation id removes its
  // hot key and its setting, and it then reads as -1.
  EXPECT_EQ(ask({{"operation", "reset"}}).value, state(49, 2048, true));
  EXPECT_EQ(ask({{"id", "dictationHold"}, {"operation", "reset"}}).value, state(-1, 0, false));
  EXPECT_FALSE(hot_keys.active.contains(2));
  EXPECT_FALSE(settings.has("dictation.holdKeyCode"));
}

TEST_F(ShortcutsTest, ApplyAllGoesInAscendingOrderOfName) {
  settings.set("dictation.toggleKeyCode", 2);
  settings.set("dictation.toggleModifiers", 256);
  settings.set("dictation.holdKeyCode", 1);
  settings.set("dictation.holdModifiers", 256);
  shortcuts.apply_hot_keys();
  // apply_hot_keys orders by id name, so dictationHold and dictationToggle register before
  // quickChat.
  EXPECT_EQ(hot_keys.log, (std::vector<std::string>{"add 2:1/256", "add 3:2/256", "add 1:49/2048"}));
}

TEST_F(ShortcutsTest, KeyEventsRunTheirActionsOnALaterTurn) {
  shortcuts.register_hot_keys();
  // Presses and releases only post work; nothing runs until the loop turns.
  hot_keys.handler(1, true);
  EXPECT_TRUE(actions.empty());
  hot_keys.handler(1, false);
  hot_keys.handler(2, true);
  hot_keys.handler(2, false);
  hot_keys.handler(3, true);
  hot_keys.handler(3, false);
  hot_keys.handler(9, true);
  loop.run_until_idle();
  // quickChat acts only on press, dictationHold sends start on press and stop on release,
  // dictationToggle sends toggle on press only, and the unknown id 9 is ignored.
  EXPECT_EQ(actions, (std::vector<std::string>{"toggle-quick", "start", "stop", "toggle"}));
}

TEST_F(ShortcutsTest, TheTipAndTheMenuKeyShowTheQuickChatCombination) {
  // The template and the key name are translated separately, which the two "L:" prefixes show.
  EXPECT_EQ(shortcuts.quick_tip(), "L:Press \u2325 L:Space to start a chat");
  Shortcuts english{loop, settings, hot_keys, [](std::string_view k) { return std::string(k); }};
  EXPECT_EQ(english.quick_tip(), "Press \u2325 Space to start a chat");
  EXPECT_EQ(english.quick_menu_accelerator(), (MenuAccelerator{" ", false, true, false, false}));

  struct Case {
    int code;
    unsigned modifiers;
    const char* tip;
    MenuAccelerator menu;
  } cases[] = {
      {0, 4352, "Press \u2303\u2318 A to start a chat", {"a", true, false, true, false}},
      {122, 256, "Press \u2318  to start a chat", {"", true, false, false, false}},
      {42, 6656, "Press \u2303\u2325\u21E7 \\ to start a chat", {"\\", false, true, true, true}},
      {36, 256, "Press \u2318 \u21A9 to start a chat", {"\r", true, false, false, false}},
      {48, 256, "Press \u2318 \u21E5 to start a chat", {"\t", true, false, false, false}},
      {10, 256, "Press \u2318   to start a chat", {"", true, false, false, false}},
  };
  for (const auto& c : cases) {
    // Changing the stored settings is enough, because the tip and the accelerator read them afresh
    // on each call.
    settings.set("quickChat.keyCode", c.code);
    settings.set("quickChat.modifiers", c.modifiers);
    EXPECT_EQ(english.quick_tip(), c.tip) << c.code;
    EXPECT_EQ(english.quick_menu_accelerator(), c.menu) << c.code;
  }
}

}  // namespace
}  // namespace vesk::presence
