#include "linux/gnome/input.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <utility>

#include "linux/key_codes.h"
#include "linux/wayland_keymap.h"

namespace vesk::linux_ui {
namespace {

// Linux input event codes (linux/input-event-codes.h).
constexpr gint32 kButtonLeft = 0x110;
constexpr gint32 kButtonRight = 0x111;
// NotifyPointerAxisDiscrete's axes.
constexpr guint32 kVerticalAxis = 0;
constexpr guint32 kHorizontalAxis = 1;
// The paste shortcut by key position, so that it pastes under any layout.
constexpr guint32 kKeyLeftCtrl = 29;
constexpr guint32 kKeyV = 47;

std::string utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

GnomeInput::~GnomeInput() {
  // Nothing stays held down after us.
  if (!held_modifiers_.empty()) set_modifiers(0);
}

void GnomeInput::move(ScreenPoint to) {
  session_.move_pointer(to.x, to.y);
  last_pointer_ = to;
}

void GnomeInput::drag(ScreenPoint to, MouseButton) { move(to); }

void GnomeInput::button(MouseButton button, Press press, ScreenPoint at, int) {
  // Mutter counts clicks itself from their timing and place, as for a real
  // mouse, so the click number needs no event of its own.
  if (!last_pointer_ || !(*last_pointer_ == at)) move(at);
  session_.send_input("NotifyPointerButton",
                      g_variant_new("(ib)", button == MouseButton::right ? kButtonRight : kButtonLeft,
                                    press == Press::down));
}

void GnomeInput::scroll(int vertical_lines, int horizontal_lines) {
  // A negative vertical delta scrolls the content down, which is a step
  // toward the bottom: a positive step on mutter's axis.
  if (vertical_lines != 0)
    session_.send_input("NotifyPointerAxisDiscrete", g_variant_new("(ui)", kVerticalAxis, -vertical_lines));
  if (horizontal_lines != 0)
    session_.send_input("NotifyPointerAxisDiscrete", g_variant_new("(ui)", kHorizontalAxis, -horizontal_lines));
}

void GnomeInput::keysym(std::uint32_t sym, bool down) {
  session_.send_input("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, down));
}

void GnomeInput::set_modifiers(std::uint64_t flags) {
  const auto wanted = modifier_keysyms(flags);
  for (auto it = held_modifiers_.begin(); it != held_modifiers_.end();) {
    if (std::ranges::find(wanted, *it) == wanted.end()) {
      keysym(*it, false);
      it = held_modifiers_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::uint32_t sym : wanted) {
    if (held_modifiers_.insert(sym).second) keysym(sym, true);
  }
}

void GnomeInput::key(std::uint16_t code, std::uint64_t flags, Press press) {
  const std::uint32_t sym = keysym_for_ansi_code(code);
  if (sym == 0) return;
  set_modifiers(flags);
  keysym(sym, press == Press::down);
}

std::uint32_t GnomeInput::keysym_for(char32_t c) {
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;  // other control characters type nothing
  return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
}

bool GnomeInput::on_layout(std::uint32_t sym) {
  if (!layout_ || layout_generation_ != session_.generation()) {
    // Read once the session's keyboard exists (it is the seat's keyboard on
    // a headless desktop); until then, or without an answer, every keysym
    // counts as typeable, as before mutter told us otherwise.
    if (session_.is_open()) {
      layout_ = wayland_layout_keysyms();
      layout_generation_ = session_.generation();
    }
  }
  return !layout_ || layout_->contains(sym);
}

TypeProgress GnomeInput::type(std::u16string_view units) {
  // Keys typed now would overtake the text being pasted.
  if (clipboard_.busy()) return {0, kPasteWait};
  std::size_t at = 0;
  while (at < units.size()) {
    // One character: a whole surrogate pair, or a half whose other half
    // comes in the next run.
    char32_t c = units[at];
    std::size_t width = 1;
    const char16_t high = std::exchange(pending_high_, 0);
    if (high && is_low_surrogate(units[at])) {
      c = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (units[at] - 0xDC00);
    } else if (is_high_surrogate(units[at])) {
      if (at + 1 == units.size()) {
        pending_high_ = units[at];
        return {units.size(), {}};
      }
      if (!is_low_surrogate(units[at + 1])) {
        ++at;  // a stray half types nothing
        continue;
      }
      c = 0x10000 + ((static_cast<char32_t>(units[at]) - 0xD800) << 10) + (units[at + 1] - 0xDC00);
      width = 2;
    } else if (is_low_surrogate(units[at])) {
      ++at;
      continue;
    }
    const std::uint32_t sym = keysym_for(c);
    if (sym == 0) {
      at += width;
      continue;
    }
    if (on_layout(sym)) {
      keysym(sym, true);
      keysym(sym, false);
      at += width;
      continue;
    }
    // The characters from here that the layout lacks go together, pasted.
    std::u32string run;
    while (at < units.size()) {
      char32_t r = units[at];
      std::size_t w = 1;
      if (is_high_surrogate(units[at]) && at + 1 < units.size() && is_low_surrogate(units[at + 1])) {
        r = 0x10000 + ((static_cast<char32_t>(units[at]) - 0xD800) << 10) + (units[at + 1] - 0xDC00);
        w = 2;
      } else if (is_high_surrogate(units[at]) || is_low_surrogate(units[at])) {
        break;
      }
      const std::uint32_t rs = keysym_for(r);
      if (rs == 0 || on_layout(rs)) break;
      run += r;
      at += w;
    }
    if (run.empty()) {
      run += c;
      at += width;
    }
    clipboard_.paste(utf8(run), [this] {
      session_.send_input("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyLeftCtrl, TRUE));
      session_.send_input("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyV, TRUE));
      session_.send_input("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyV, FALSE));
      session_.send_input("NotifyKeyboardKeycode", g_variant_new("(ub)", kKeyLeftCtrl, FALSE));
    });
    return {at, kPasteWait};
  }
  return {units.size(), {}};
}

void GnomeInput::settle() {
  if (!clipboard_.busy()) clipboard_.restore();
}

}  // namespace vesk::linux_ui
