#pragma once
// The three global shortcuts: their registration, the key events they
// produce, the "veskShortcut" handler the settings page changes them
// through, and how the quick chat combination is shown to the person.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/loop.h"
#include "bridge/request.h"
#include "bridge/settings.h"
#include "platform/hot_keys.h"
#include "presence/shortcut_settings.h"

namespace vesk::presence {

// What the shortcuts set off.
struct ShortcutActions {
  // The quick chat shortcut, on press.
  std::function<void()> toggle_quick_chat;
  // "start", "stop" or "toggle" for the dictation shortcuts.
  std::function<void(std::string_view action)> quick_dictate;
};

// The key equivalent of a menu entry: one character (empty for none) and
// the modifiers of the classic hot-key bits that apply to it.
struct MenuAccelerator {
  std::string key;
  bool command = false;
  bool option = false;
  bool control = false;
  bool shift = false;
  bool operator==(const MenuAccelerator&) const = default;
};

class Shortcuts {
 public:
  using Localized = std::function<std::string(std::string_view)>;
  Shortcuts(EventLoop& loop, bridge::Settings& settings, platform::HotKeys& hot_keys, Localized localized);
  ~Shortcuts();

  void set_actions(ShortcutActions actions) { actions_ = std::move(actions); }
  // Told after every (re)registration of the quick chat shortcut.
  void on_quick_chat_changed(std::function<void()> changed) { quick_changed_ = std::move(changed); }

  // Once at launch: key events start flowing and every shortcut registers.
  void register_hot_keys();
  // Every shortcut, in ascending order of identifier.
  void apply_hot_keys();
  void apply_hot_key(std::string_view id);

  Json state(std::string_view id) const;
  void handle(const bridge::Request& request, bridge::Reply reply);

  // "Press ⌥ Space to start a chat", for the floating button's tooltip.
  std::string quick_tip() const;
  MenuAccelerator quick_menu_accelerator() const;

 private:
  void on_key(std::uint32_t id, bool pressed);
  void write(std::string_view id, const bridge::Request& request, const bridge::Reply& reply);

  EventLoop& loop_;
  bridge::Settings& settings_;
  platform::HotKeys& hot_keys_;
  Localized localized_;
  ShortcutActions actions_;
  std::function<void()> quick_changed_;
  std::map<std::string, bool, std::less<>> registered_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The name of a key as the person sees it: "Space" (not yet localized),
// "↩", "⇥", or the character at that place of an ANSI keyboard in upper
// case; empty for keys without a name.
std::string key_name(std::uint32_t key_code);
// "⌃⌥⇧⌘" as far as set, always in this order.
std::string modifier_symbols(std::uint32_t modifiers);

}  // namespace vesk::presence
