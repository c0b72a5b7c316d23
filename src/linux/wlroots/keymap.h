#pragma once
// The keymaps the virtual keyboard types with. A base of named keys on
// their usual evdev codes (letters, digits, punctuation, editing and
// function keys, and Shift, Control and Alt as modifiers), so shortcuts reach
// apps as from a US keyboard, plus one key for each other character the
// text needs, on the codes the base leaves free. Every keymap built here
// places the base keys and modifiers alike, so a held modifier stays valid
// across a change of keymap.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::linux_ui {

class TypingKeymap {
 public:
  TypingKeymap();

  // The evdev code of the base key that types `keysym` at its first level.
  std::optional<std::uint32_t> base_key(std::uint32_t keysym) const;
  // The evdev code of the base key for an ANSI key code the assistant names.
  static std::optional<std::uint32_t> named_key(std::uint16_t ansi_code);
  // The evdev code of a key this keymap gives `keysym`, base or extra.
  std::optional<std::uint32_t> key_for(std::uint32_t keysym) const;

  // How many extra keysyms fit beside the base.
  std::size_t capacity() const { return free_codes_.size(); }
  // Makes `keysyms` (at most capacity()) the extra keys, keeping the codes of
  // those already there; false when they do not fit.
  bool set_extras(const std::vector<std::uint32_t>& keysyms);

  // The keymap in xkbcommon's text format, compiled and written out by
  // xkbcommon; empty when it does not compile. Its keycodes section is named
  // "vesk", which is how a keymap of ours is told from the person's.
  std::string text() const;

  static constexpr std::uint32_t kShift = 42;    // KEY_LEFTSHIFT
  static constexpr std::uint32_t kControl = 29;  // KEY_LEFTCTRL
  static constexpr std::uint32_t kAlt = 56;      // KEY_LEFTALT
  // Modifier masks of the keymap's Shift, Control and Mod1 (xkbcommon's
  // standard indices for the "complete" types and compatibility maps).
  static constexpr std::uint32_t kShiftMask = 1u << 0;
  static constexpr std::uint32_t kControlMask = 1u << 2;
  static constexpr std::uint32_t kAltMask = 1u << 3;

 private:
  std::vector<std::uint32_t> free_codes_;
  std::map<std::uint32_t, std::uint32_t> extras_;  // keysym -> evdev code
};

// Whether an xkbcommon text keymap is one built here.
bool is_typing_keymap(const std::string& keymap_text);

}  // namespace vesk::linux_ui
