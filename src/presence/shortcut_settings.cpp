/*
 * Maps each global shortcut id to its two settings keys through one table, and reads, writes and
 * removes both keys together. Only quickChat has a fallback, so the dictation shortcuts read as
 * absent until they are stored.
 */
#include "presence/shortcut_settings.h"

namespace vesk::presence {

namespace {

struct ShortcutKeys {
  std::string_view id;
  std::string_view key_code;
  std::string_view modifiers;
  std::optional<Shortcut> fallback;
};

const ShortcutKeys kShortcuts[] = {
    {"quickChat", "quickChat.keyCode", "quickChat.modifiers", Shortcut{49, 2048}},
    {"dictationHold", "dictation.holdKeyCode", "dictation.holdModifiers", std::nullopt},
    {"dictationToggle", "dictation.toggleKeyCode", "dictation.toggleModifiers", std::nullopt},
};

// Linear search over the three entries; an unknown id makes every public function here return
// nullopt or false without touching the settings.
const ShortcutKeys* find_shortcut(std::string_view id) {
  for (const auto& s : kShortcuts) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// A stored shortcut integer outside 0...4294967295 is never written by the
// app; read such a value as 0 rather than wrapping it.
std::uint32_t shortcut_integer(std::optional<std::int64_t> v) {
  // Example: a stored -1 or 4294967296 reads as 0, and so does a missing value.
  if (!v || *v < 0 || *v > 0xFFFFFFFFLL) return 0;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace

std::optional<Shortcut> shortcut(const bridge::Settings& settings, std::string_view id) {
  const auto* keys = find_shortcut(id);
  if (!keys) return std::nullopt;
  // After clear_shortcut, quickChat reads as its fallback again and the dictation ids read as
  // nullopt.
  if (!settings.has(keys->key_code)) return keys->fallback;
  return Shortcut{shortcut_integer(settings.get_int(keys->key_code)),
                  shortcut_integer(settings.get_int(keys->modifiers))};
}

bool write_shortcut(bridge::Settings& settings, std::string_view id, Shortcut combination) {
  const auto* keys = find_shortcut(id);
  if (!keys) return false;
  return settings.set({{keys->key_code, combination.key_code}, {keys->modifiers, combination.modifiers}});
}

bool clear_shortcut(bridge::Settings& settings, std::string_view id) {
  const auto* keys = find_shortcut(id);
  if (!keys) return false;
  return settings.remove({keys->key_code, keys->modifiers});
}

}  // namespace vesk::presence
