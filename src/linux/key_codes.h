#pragma once
// The keysyms the assistant's key codes (the Mac's ANSI virtual key codes)
// stand for, shared by every route that sends keys by keysym.
#include <cstdint>
#include <vector>

namespace vesk::linux_ui {

// The keysym of an ANSI key code; 0 for a code no key name uses.
std::uint32_t keysym_for_ansi_code(std::uint16_t code);

// The modifier keys that carry `flags` (platform::modifier masks). Command
// acts as Control, the way Linux desktops spell their shortcuts.
std::vector<std::uint32_t> modifier_keysyms(std::uint64_t flags);

}  // namespace vesk::linux_ui
