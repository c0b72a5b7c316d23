#include "linux/wlroots/keymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

namespace vesk::linux_ui {

namespace {

struct BaseKey {
  std::uint16_t ansi;  // the assistant's key code; 0xffff for keys it never names
  std::uint32_t evdev;
  std::uint32_t keysym;
};

constexpr std::uint16_t kUnnamed = 0xffff;

// evdev codes as in linux/input-event-codes.h.
constexpr BaseKey kBase[] = {
    {0, 30, XKB_KEY_a},          {11, 48, XKB_KEY_b},         {8, 46, XKB_KEY_c},
    {2, 32, XKB_KEY_d},          {14, 18, XKB_KEY_e},         {3, 33, XKB_KEY_f},
    {5, 34, XKB_KEY_g},          {4, 35, XKB_KEY_h},          {34, 23, XKB_KEY_i},
    {38, 36, XKB_KEY_j},         {40, 37, XKB_KEY_k},         {37, 38, XKB_KEY_l},
    {46, 50, XKB_KEY_m},         {45, 49, XKB_KEY_n},         {31, 24, XKB_KEY_o},
    {35, 25, XKB_KEY_p},         {12, 16, XKB_KEY_q},         {15, 19, XKB_KEY_r},
    {1, 31, XKB_KEY_s},          {17, 20, XKB_KEY_t},         {32, 22, XKB_KEY_u},
    {9, 47, XKB_KEY_v},          {13, 17, XKB_KEY_w},         {7, 45, XKB_KEY_x},
    {16, 21, XKB_KEY_y},         {6, 44, XKB_KEY_z},          {29, 11, XKB_KEY_0},
    {18, 2, XKB_KEY_1},          {19, 3, XKB_KEY_2},          {20, 4, XKB_KEY_3},
    {21, 5, XKB_KEY_4},          {23, 6, XKB_KEY_5},          {22, 7, XKB_KEY_6},
    {26, 8, XKB_KEY_7},          {28, 9, XKB_KEY_8},          {25, 10, XKB_KEY_9},
    {27, 12, XKB_KEY_minus},     {24, 13, XKB_KEY_equal},     {43, 51, XKB_KEY_comma},
    {47, 52, XKB_KEY_period},    {44, 53, XKB_KEY_slash},     {41, 39, XKB_KEY_semicolon},
    {33, 26, XKB_KEY_bracketleft}, {30, 27, XKB_KEY_bracketright}, {kUnnamed, 40, XKB_KEY_apostrophe},
    {kUnnamed, 41, XKB_KEY_grave}, {kUnnamed, 43, XKB_KEY_backslash}, {36, 28, XKB_KEY_Return},
    {48, 15, XKB_KEY_Tab},       {49, 57, XKB_KEY_space},     {53, 1, XKB_KEY_Escape},
    {51, 14, XKB_KEY_BackSpace}, {117, 111, XKB_KEY_Delete},  {123, 105, XKB_KEY_Left},
    {124, 106, XKB_KEY_Right},   {125, 108, XKB_KEY_Down},    {126, 103, XKB_KEY_Up},
    {115, 102, XKB_KEY_Home},    {119, 107, XKB_KEY_End},     {116, 104, XKB_KEY_Prior},
    {121, 109, XKB_KEY_Next},    {122, 59, XKB_KEY_F1},       {120, 60, XKB_KEY_F2},
    {99, 61, XKB_KEY_F3},        {118, 62, XKB_KEY_F4},       {96, 63, XKB_KEY_F5},
    {97, 64, XKB_KEY_F6},        {98, 65, XKB_KEY_F7},        {100, 66, XKB_KEY_F8},
    {101, 67, XKB_KEY_F9},       {109, 68, XKB_KEY_F10},      {103, 87, XKB_KEY_F11},
    {111, 88, XKB_KEY_F12},
};

// X keycodes are evdev codes plus 8 and end at 255.
constexpr std::uint32_t kLastEvdev = 247;

std::string key_name(std::uint32_t evdev) { return "<I" + std::to_string(evdev + 8) + ">"; }

std::string keysym_name(std::uint32_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof(name)) <= 0) return {};
  return name;
}

}  // namespace

TypingKeymap::TypingKeymap() {
  std::set<std::uint32_t> used = {kShift, kControl, kAlt};
  for (const auto& k : kBase) used.insert(k.evdev);
  for (std::uint32_t code = 1; code <= kLastEvdev; ++code)
    if (!used.contains(code)) free_codes_.push_back(code);
}

std::optional<std::uint32_t> TypingKeymap::base_key(std::uint32_t keysym) const {
  for (const auto& k : kBase)
    if (k.keysym == keysym) return k.evdev;
  return std::nullopt;
}

std::optional<std::uint32_t> TypingKeymap::named_key(std::uint16_t ansi_code) {
  for (const auto& k : kBase)
    if (k.ansi == ansi_code && k.ansi != kUnnamed) return k.evdev;
  return std::nullopt;
}

std::optional<std::uint32_t> TypingKeymap::key_for(std::uint32_t keysym) const {
  if (auto base = base_key(keysym)) return base;
  if (auto it = extras_.find(keysym); it != extras_.end()) return it->second;
  return std::nullopt;
}

bool TypingKeymap::set_extras(const std::vector<std::uint32_t>& keysyms) {
  std::set<std::uint32_t> wanted(keysyms.begin(), keysyms.end());
  for (auto it = wanted.begin(); it != wanted.end();) it = base_key(*it) ? wanted.erase(it) : std::next(it);
  if (wanted.size() > free_codes_.size()) return false;
  std::map<std::uint32_t, std::uint32_t> kept;
  std::set<std::uint32_t> taken;
  for (const auto& [sym, code] : extras_) {
    if (wanted.contains(sym)) {
      kept[sym] = code;
      taken.insert(code);
    }
  }
  auto next_free = free_codes_.begin();
  for (std::uint32_t sym : wanted) {
    if (kept.contains(sym)) continue;
    while (taken.contains(*next_free)) ++next_free;
    kept[sym] = *next_free;
    taken.insert(*next_free);
  }
  extras_ = std::move(kept);
  return true;
}

std::string TypingKeymap::text() const {
  std::string keycodes, symbols;
  auto add = [&](std::uint32_t evdev, std::uint32_t keysym) {
    const std::string name = keysym_name(keysym);
    if (name.empty()) return;
    keycodes += "    " + key_name(evdev) + " = " + std::to_string(evdev + 8) + ";\n";
    symbols += "    key " + key_name(evdev) + " { [ " + name + " ] };\n";
  };
  for (const auto& k : kBase) add(k.evdev, k.keysym);
  for (const auto& [sym, code] : extras_) add(code, sym);
  add(kShift, XKB_KEY_Shift_L);
  add(kControl, XKB_KEY_Control_L);
  add(kAlt, XKB_KEY_Alt_L);
  const std::string source = "xkb_keymap {\n  xkb_keycodes \"vesk\" {\n    minimum = 8;\n    maximum = 255;\n" +
                             keycodes +
                             "  };\n  xkb_types \"vesk\" { include \"complete\" };\n"
                             "  xkb_compat \"vesk\" { include \"complete\" };\n  xkb_symbols \"vesk\" {\n" +
                             symbols + "    modifier_map Shift { " + key_name(kShift) + " };\n" +
                             "    modifier_map Control { " + key_name(kControl) + " };\n" +
                             "    modifier_map Mod1 { " + key_name(kAlt) + " };\n  };\n};\n";

  const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                          xkb_context_unref);
  if (!context) return {};
  const std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_string(context.get(), source.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  if (!keymap) return {};
  char* written = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!written) return {};
  std::string out = written;
  free(written);
  return out;
}

bool is_typing_keymap(const std::string& keymap_text) {
  return keymap_text.find("xkb_keycodes \"vesk\"") != std::string::npos;
}

}  // namespace vesk::linux_ui
