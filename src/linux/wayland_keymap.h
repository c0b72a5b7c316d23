#pragma once
// The keysyms the compositor's keyboard layout can type, read from the
// keymap it hands every Wayland client. A compositor that types keysyms by
// looking them up in its layout (mutter) drops any other keysym silently;
// knowing the layout lets the caller send those characters another way.
#include <cstdint>
#include <optional>
#include <set>

namespace vesk::linux_ui {

// Keysyms of the first layout group on the levels a compositor reaches by
// adding Shift or AltGr (levels 1 to 3), read on a connection of our own
// with a short limit. nullopt when there is no keyboard or no answer.
std::optional<std::set<std::uint32_t>> wayland_layout_keysyms();

}  // namespace vesk::linux_ui
