#pragma once
// Synthetic input on an X server through the XTest extension, on a display
// connection of its own. Positions are root-window pixels, as they come.
//
// Keys: the ANSI key codes map to the keysyms they name and are found in the
// keyboard layout in use, so "z" is the key that types z whatever the layout.
// Command and control both act as Control, option as Alt.
//
// Typing: each character is typed with the key that produces it in the
// current layout (with Shift when it sits on the shifted level). A character
// the layout does not offer is typed with a spare key code borrowed for it:
// the code is mapped to the character's keysym, pressed and released. The
// mapping stays until settle(), because toolkits read the keyboard mapping
// only when they handle the key event, which may be after we have moved on;
// taking it back at once would let them read the key as nothing.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "linux/x11/ptr.h"
#include "platform/input.h"

typedef struct _XDisplay Display;
typedef struct _XkbDesc* XkbDescPtr;

namespace vesk::linux_ui {

using namespace vesk::platform;

class X11Input final : public Input {
 public:
  // Opens its own connection to `display_name` (nullptr: $DISPLAY).
  explicit X11Input(const char* display_name = nullptr);
  ~X11Input() override;
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  bool allowed() const override;
  void move(ScreenPoint to) override;
  void drag(ScreenPoint to, MouseButton button) override;
  void button(MouseButton button, Press press, ScreenPoint at, int click_state) override;
  void scroll(int vertical_lines, int horizontal_lines) override;
  void key(std::uint16_t code, std::uint64_t flags, Press press) override;
  void set_modifiers(std::uint64_t flags) override;
  TypeProgress type(std::u16string_view units) override;
  std::optional<ScreenPoint> pointer() const override;
  void flush() override;
  void settle() override;

  // Key codes currently borrowed for typing (for tests).
  std::size_t borrowed_count() const { return borrowed_.size(); }

 private:
  using Clock = std::chrono::steady_clock;
  using KeyCode = unsigned char;  // as X11's KeyCode
  using KeySym = unsigned long;   // as X11's KeySym

  // Where a keysym sits in the layout: its key code and whether Shift is
  // needed to reach it.
  struct KeyPlace {
    KeyCode code = 0;
    bool shift = false;
  };
  struct Borrowed {
    KeyCode code = 0;
    KeySym sym = 0;
    Clock::time_point last_used{};
  };

  void warp(ScreenPoint to);
  void read_pending_events();
  void load_layout();
  std::optional<KeyPlace> find(KeySym sym, bool allow_shift);
  // 0 when no spare key code exists, or (with reuse_wait_ set) when the only
  // one to take was used too recently.
  KeyCode borrow(KeySym sym);
  KeyCode key_for(KeySym sym);  // level-one key, borrowing if needed
  void tap(KeyPlace place);
  // False, with nothing posted, when the character needs a borrowed key code
  // that cannot be reused yet; `reuse_wait_` then says for how long.
  bool type_codepoint(char32_t c);
  void give_back(const Borrowed& b);

  DisplayPtr connection_;
  Display* display_ = nullptr;  // connection_, for Xlib calls
  bool xtest_ = false;
  bool xkb_ = false;
  bool wayland_ = false;
  int xkb_event_base_ = 0;

  // The layout as last read; re-read when the server reports a change.
  KeyboardPtr layout_;
  bool layout_dirty_ = true;
  int group_ = 0;
  std::map<KeySym, KeyPlace> places_;
  std::vector<KeyCode> spare_;

  // Where we last moved the pointer (root-window pixels, rounded) and when.
  std::optional<std::pair<int, int>> last_warp_;
  Clock::time_point last_warp_time_{};

  std::vector<Borrowed> borrowed_;
  // Modifier keysyms held down by us (Control_L, Alt_L, Shift_L) and their keys.
  std::map<KeySym, KeyCode> held_modifiers_;
  // Keys pressed through key(), by ANSI key code, so each comes up on the
  // key code it went down on.
  std::map<std::uint16_t, KeyCode> pressed_keys_;
  // The high half of a surrogate pair whose low half comes in the next run.
  char16_t pending_high_ = 0;
  std::chrono::milliseconds reuse_wait_{0};
};

}  // namespace vesk::linux_ui

namespace vesk::platform {
using linux_ui::X11Input;
}  // namespace vesk::platform
