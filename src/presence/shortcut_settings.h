#pragma once
// Where the global shortcuts are kept in the settings store, and how a
// stored shortcut is read back.
#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/settings.h"

namespace vesk::presence {

struct Shortcut {
  std::uint32_t key_code = 0;
  std::uint32_t modifiers = 0;
  bool operator==(const Shortcut&) const = default;
};

// The shortcut "quickChat", "dictationHold" or "dictationToggle": the stored
// key code with the stored modifiers (0 when only the key code is stored),
// else the shortcut's fallback; nullopt when there is none or `id` is unknown.
std::optional<Shortcut> shortcut(const bridge::Settings& settings, std::string_view id);

// Stores the combination of the shortcut `id` (both keys, in one write).
// False when `id` is unknown or the write failed (the value still holds for
// this run).
bool write_shortcut(bridge::Settings& settings, std::string_view id, Shortcut combination);

// Removes both keys of the shortcut in one write. False when `id` is unknown
// or the write failed.
bool clear_shortcut(bridge::Settings& settings, std::string_view id);

}  // namespace vesk::presence
