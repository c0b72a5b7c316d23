#pragma once
// Synthetic input on a wlroots compositor through a virtual pointer and a
// virtual keyboard of our own. Positions are the compositor's layout
// coordinates (logical units, where WlrScreen places its displays); absolute
// motion spans the smallest box around every output, as the compositor maps
// it.
//
// Keys and typing go through keymaps built for them (see keymap.h): each
// character of typed text sits on a key of its own in the keymap sent just
// before it, so any character of any script arrives, in any toolkit, without
// touching the clipboard. Wayland hands a client the keymap and the keys in
// the order they were sent, so a keymap can change in the middle of a run
// without waiting. Our keymap stays until settle(), which gives the seat the
// person's keymap back (when a keyboard of theirs has told it).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "linux/wlroots/keymap.h"
#include "platform/input.h"

struct wl_keyboard;
struct zwlr_virtual_pointer_v1;
struct zwp_virtual_keyboard_v1;

namespace vesk::linux_ui {

class WlrConnection;

class WlrInput final : public platform::Input {
 public:
  explicit WlrInput(std::shared_ptr<WlrConnection> connection);
  ~WlrInput() override;
  WlrInput(const WlrInput&) = delete;
  WlrInput& operator=(const WlrInput&) = delete;

  bool allowed() const override;
  void move(platform::ScreenPoint to) override;
  void drag(platform::ScreenPoint to, platform::MouseButton button) override;
  void button(platform::MouseButton button, platform::Press press, platform::ScreenPoint at,
              int click_state) override;
  void scroll(int vertical_lines, int horizontal_lines) override;
  void key(std::uint16_t code, std::uint64_t flags, platform::Press press) override;
  void set_modifiers(std::uint64_t flags) override;
  platform::TypeProgress type(std::u16string_view units) override;
  std::optional<platform::ScreenPoint> pointer() const override;
  void flush() override;
  void settle() override;

  // Whether the seat now has a keymap of ours rather than the person's (for tests).
  bool typing_keymap_active() const { return ours_active_; }

 private:
  using Clock = std::chrono::steady_clock;
  std::uint32_t now_ms() const;
  void warp(platform::ScreenPoint to);
  bool upload(const std::string& keymap_text);
  bool use_typing_keymap();
  void send_key(std::uint32_t evdev, bool down);
  void send_modifiers();
  void type_codepoint(char32_t c, std::u32string_view rest);
  void watch_person_keymap();

  std::shared_ptr<WlrConnection> c_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  wl_keyboard* seat_keyboard_ = nullptr;  // reads the seat's keymap: the person's

  TypingKeymap keymap_;
  std::string uploaded_;  // the typing keymap text last sent
  bool ours_active_ = false;
  std::string person_keymap_;

  std::set<std::uint32_t> held_modifiers_;  // evdev codes
  std::map<std::uint16_t, std::uint32_t> pressed_keys_;
  std::optional<platform::ScreenPoint> last_warp_;
  Clock::time_point last_warp_time_{};
  char16_t pending_high_ = 0;
};

}  // namespace vesk::linux_ui
