#pragma once
// Input on GNOME through mutter's remote desktop: absolute pointer motion in
// the pixels of the monitors' screen casts, buttons, wheel steps, and keys
// by keysym. Positions come in stage coordinates (platform/input.h's desktop
// pixels), which the session maps onto the monitor that holds them.
//
// Mutter types a keysym only when a key of the current layout group makes
// it, and silently drops every other one. Typed text therefore goes by
// keysym where the layout has the character (real key presses, which every
// app takes), and by the clipboard where it does not (linux/gnome/clipboard.h
// says why that way).
#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "linux/gnome/clipboard.h"
#include "linux/gnome/remote_session.h"
#include "platform/input.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class GnomeInput final : public Input {
 public:
  // How soon type() wants to be called again while a paste is under way.
  static constexpr std::chrono::milliseconds kPasteWait{20};

  GnomeInput(EventLoop& loop, GnomeRemoteSession& session) : session_(session), clipboard_(loop, session) {}
  ~GnomeInput() override;

  bool allowed() const override { return session_.available(); }
  void move(ScreenPoint to) override;
  void drag(ScreenPoint to, MouseButton button) override;
  void button(MouseButton button, Press press, ScreenPoint at, int click_state) override;
  void scroll(int vertical_lines, int horizontal_lines) override;
  void key(std::uint16_t code, std::uint64_t flags, Press press) override;
  void set_modifiers(std::uint64_t flags) override;
  TypeProgress type(std::u16string_view units) override;
  std::optional<ScreenPoint> pointer() const override { return last_pointer_; }
  void flush() override {}
  // Gives the clipboard back its content from before the action's pastes.
  void settle() override;

 private:
  void keysym(std::uint32_t sym, bool down);
  // The keysym that types `c`; 0 for a character that types nothing.
  static std::uint32_t keysym_for(char32_t c);
  bool on_layout(std::uint32_t sym);

  GnomeRemoteSession& session_;
  GnomeClipboard clipboard_;
  // The layout's keysyms, read once per session.
  std::optional<std::set<std::uint32_t>> layout_;
  std::uint64_t layout_generation_ = 0;
  std::optional<ScreenPoint> last_pointer_;
  std::set<std::uint32_t> held_modifiers_;
  char16_t pending_high_ = 0;
};

}  // namespace vesk::linux_ui
