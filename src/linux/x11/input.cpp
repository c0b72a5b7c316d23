#include "linux/x11/input.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "linux/key_codes.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

// A borrowed key code is mapped to another character only once the key
// events typed with it have had this long to be handled.
constexpr auto kReuseGap = std::chrono::milliseconds(100);

// A button event this soon after our own motion to the same place needs no
// motion of its own (the steps of one action follow each other closely).
constexpr auto kSamePlaceWindow = std::chrono::milliseconds(100);

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool wayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::strcmp(type, "wayland") == 0);
}

}  // namespace

X11Input::X11Input(const char* display_name) {
  wayland_ = wayland_session();
  connection_.reset(XOpenDisplay(display_name));
  display_ = connection_.get();
  if (!display_) return;

  int event_base = 0, error_base = 0, major = 0, minor = 0;
  xtest_ = XTestQueryExtension(display_, &event_base, &error_base, &major, &minor);
  // Our own events must not be held back by a grab another client holds.
  if (xtest_) XTestGrabControl(display_, True);

  int opcode = 0, xkb_error = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  xkb_ = XkbQueryExtension(display_, &opcode, &xkb_event_base_, &xkb_error, &major, &minor);
  if (xkb_) {
    const unsigned int map_events = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, map_events, map_events);
    XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) group_ = state.group;
  }
}

X11Input::~X11Input() {
  if (!display_) return;
  if (xtest_) {
    for (const auto& [code, keycode] : pressed_keys_) XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    pressed_keys_.clear();
    set_modifiers(0);
  }
  for (const auto& b : borrowed_) give_back(b);
  borrowed_.clear();
  XSync(display_, False);
}

bool X11Input::allowed() const { return display_ && xtest_ && !wayland_; }

// --- Pointer ---------------------------------------------------------------

void X11Input::read_pending_events() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (xkb_ && event.type == xkb_event_base_) {
      const auto* any = reinterpret_cast<const XkbAnyEvent*>(&event);
      if (any->xkb_type == XkbStateNotify) {
        const auto* state = reinterpret_cast<const XkbStateNotifyEvent*>(&event);
        if (state->group != group_) {
          group_ = state->group;
          layout_dirty_ = true;
        }
      } else {
        layout_dirty_ = true;
      }
    }
  }
}

void X11Input::warp(ScreenPoint to) {
  // Positions are root-window pixels already: the logic placed them on the
  // display it captured.
  const int x = static_cast<int>(std::lround(to.x)), y = static_cast<int>(std::lround(to.y));
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  last_warp_ = std::make_pair(x, y);
  last_warp_time_ = Clock::now();
}

void X11Input::move(ScreenPoint to) {
  if (!allowed()) return;
  read_pending_events();
  warp(to);
  XFlush(display_);
}

void X11Input::drag(ScreenPoint to, MouseButton) {
  // The button went down through button() and is still held, so the server
  // reports this motion with it.
  move(to);
}

void X11Input::button(MouseButton button, Press press, ScreenPoint at, int) {
  if (!allowed()) return;
  read_pending_events();
  // X buttons carry no position: the press lands where the pointer is, so
  // bring it there first, unless we put it there a moment ago (a second
  // motion to the same place would reach the app as one more motion event).
  // The server is not asked where the pointer is: while a window manager's
  // button grab holds the pointer frozen, that answer lags behind the events
  // we have already sent. The click count is what the receiving toolkit
  // derives from the timing and place of the presses.
  const int x = static_cast<int>(std::lround(at.x)), y = static_cast<int>(std::lround(at.y));
  if (!(last_warp_ && last_warp_->first == x && last_warp_->second == y &&
        Clock::now() - last_warp_time_ < kSamePlaceWindow))
    warp(at);
  XTestFakeButtonEvent(display_, button == MouseButton::left ? 1 : 3, press == Press::down, CurrentTime);
  XFlush(display_);
}

void X11Input::scroll(int vertical_lines, int horizontal_lines) {
  if (!allowed()) return;
  auto wheel = [this](unsigned int x_button, int clicks) {
    for (int i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(display_, x_button, True, CurrentTime);
      XTestFakeButtonEvent(display_, x_button, False, CurrentTime);
    }
  };
  // Buttons 4 and 5 are the wheel up and down, 6 and 7 left and right.
  if (vertical_lines > 0) wheel(4, vertical_lines);
  if (vertical_lines < 0) wheel(5, -vertical_lines);
  if (horizontal_lines > 0) wheel(6, horizontal_lines);
  if (horizontal_lines < 0) wheel(7, -horizontal_lines);
  XFlush(display_);
}

std::optional<ScreenPoint> X11Input::pointer() const {
  if (!display_) return std::nullopt;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return ScreenPoint{static_cast<double>(rx), static_cast<double>(ry)};
}

void X11Input::flush() {
  if (display_) XSync(display_, False);
}

// --- Keyboard layout -------------------------------------------------------

void X11Input::load_layout() {
  if (!xkb_) return;
  // The group may have changed without a notice we have read yet.
  XkbStateRec state{};
  if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success && state.group != group_) {
    group_ = state.group;
    layout_dirty_ = true;
  }
  read_pending_events();
  if (!layout_dirty_ && layout_) return;
  layout_.reset(XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
  layout_dirty_ = false;
  places_.clear();
  spare_.clear();
  if (!layout_) return;

  // A borrowed code still holding our keysym stays ours; one that the layout
  // has overwritten since (setxkbmap) is no longer borrowed.
  std::erase_if(borrowed_, [this](const Borrowed& b) {
    return XkbKeyNumGroups(layout_.get(), b.code) == 0 || XkbKeySymEntry(layout_.get(), b.code, 0, 0) != b.sym;
  });

  for (int code = layout_->min_key_code; code <= layout_->max_key_code; ++code) {
    const KeyCode kc = static_cast<KeyCode>(code);
    const int groups = XkbKeyNumGroups(layout_.get(), kc);
    if (groups == 0) {
      if (XkbKeyNumSyms(layout_.get(), kc) == 0) spare_.push_back(kc);
      continue;
    }
    int group = group_;
    if (group >= groups) {
      const unsigned char info = XkbKeyGroupInfo(layout_.get(), kc);
      switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: group = groups - 1; break;
        case XkbRedirectIntoRange:
          group = XkbOutOfRangeGroupNumber(info);
          if (group >= groups) group = 0;
          break;
        default: group %= groups; break;
      }
    }
    const int width = XkbKeyGroupWidth(layout_.get(), kc, group);
    if (width < 1) continue;
    const KeySym plain = XkbKeySymEntry(layout_.get(), kc, 0, group);
    if (plain != NoSymbol) {
      auto it = places_.find(plain);
      if (it == places_.end() || it->second.shift) places_[plain] = KeyPlace{kc, false};
    }
    if (width < 2) continue;
    // The second level counts only when Shift alone reaches it.
    const XkbKeyTypePtr type = XkbKeyKeyType(layout_.get(), kc, group);
    bool shift_reaches = false;
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& entry = type->map[i];
      if (entry.active && entry.level == 1 && entry.mods.mask == ShiftMask) shift_reaches = true;
    }
    const KeySym shifted = XkbKeySymEntry(layout_.get(), kc, 1, group);
    if (shift_reaches && shifted != NoSymbol && !places_.contains(shifted)) places_[shifted] = KeyPlace{kc, true};
  }
}

std::optional<X11Input::KeyPlace> X11Input::find(KeySym sym, bool allow_shift) {
  for (auto& b : borrowed_) {
    if (b.sym == sym) {
      b.last_used = Clock::now();
      return KeyPlace{b.code, false};
    }
  }
  const auto it = places_.find(sym);
  if (it == places_.end() || (it->second.shift && !allow_shift)) return std::nullopt;
  return it->second;
}

KeyCode X11Input::borrow(KeySym sym) {
  KeyCode code = 0;
  for (KeyCode candidate : spare_) {
    const bool taken = std::any_of(borrowed_.begin(), borrowed_.end(),
                                   [candidate](const Borrowed& b) { return b.code == candidate; });
    if (!taken) {
      code = candidate;
      break;
    }
  }
  if (code == 0) {
    if (borrowed_.empty()) return 0;  // no spare key code at all
    // Every spare code is lent out: take the one used longest ago, once its
    // last key event has had time to be read with the old mapping.
    auto oldest = std::min_element(borrowed_.begin(), borrowed_.end(),
                                   [](const Borrowed& a, const Borrowed& b) { return a.last_used < b.last_used; });
    const auto now = Clock::now();
    const auto ready_at = oldest->last_used + kReuseGap;
    if (now < ready_at) {
      XSync(display_, False);
      reuse_wait_ = std::chrono::ceil<std::chrono::milliseconds>(ready_at - now);
      return 0;
    }
    code = oldest->code;
    borrowed_.erase(oldest);
  }
  KeySym syms[2] = {sym, sym};
  XChangeKeyboardMapping(display_, code, 2, syms, 1);
  // Every client must see the new mapping before the key event that uses it.
  XSync(display_, False);
  borrowed_.push_back(Borrowed{code, sym, Clock::now()});
  layout_dirty_ = true;
  return code;
}

KeyCode X11Input::key_for(KeySym sym) {
  if (auto place = find(sym, false)) return place->code;
  return borrow(sym);
}

void X11Input::give_back(const Borrowed& b) {
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(display_, b.code, 1, &none, 1);
}

void X11Input::settle() {
  if (!allowed() || borrowed_.empty()) return;
  const auto cutoff = Clock::now() - kReuseGap;
  const auto before = borrowed_.size();
  std::erase_if(borrowed_, [&](const Borrowed& b) {
    if (b.last_used > cutoff) return false;
    give_back(b);
    return true;
  });
  if (borrowed_.size() != before) {
    layout_dirty_ = true;
    XSync(display_, False);
  }
}

// --- Keys ------------------------------------------------------------------

void X11Input::set_modifiers(std::uint64_t flags) {
  if (!allowed()) return;
  const auto wanted = modifier_keysyms(flags);
  for (auto it = held_modifiers_.begin(); it != held_modifiers_.end();) {
    if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
      XTestFakeKeyEvent(display_, it->second, False, CurrentTime);
      it = held_modifiers_.erase(it);
    } else {
      ++it;
    }
  }
  for (const KeySym sym : wanted) {
    if (held_modifiers_.contains(sym)) continue;
    load_layout();
    const KeyCode code = key_for(sym);
    if (code == 0) continue;
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    held_modifiers_[sym] = code;
  }
  XFlush(display_);
}

void X11Input::key(std::uint16_t code, std::uint64_t flags, Press press) {
  if (!allowed()) return;
  const KeySym sym = keysym_for_ansi_code(code);
  if (sym == NoSymbol) return;
  set_modifiers(flags);
  if (press == Press::down) {
    load_layout();
    const KeyCode keycode = key_for(sym);
    if (keycode == 0) return;
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    pressed_keys_[code] = keycode;
  } else {
    KeyCode keycode = 0;
    if (auto it = pressed_keys_.find(code); it != pressed_keys_.end()) {
      keycode = it->second;
      pressed_keys_.erase(it);
    } else {
      load_layout();
      keycode = key_for(sym);
    }
    if (keycode == 0) return;
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  }
  XFlush(display_);
}

// --- Typing ----------------------------------------------------------------

void X11Input::tap(KeyPlace place) {
  KeyCode shift = 0;
  if (place.shift) {
    shift = key_for(XK_Shift_L);
    if (shift) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
  }
  XTestFakeKeyEvent(display_, place.code, True, CurrentTime);
  XTestFakeKeyEvent(display_, place.code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
}

bool X11Input::type_codepoint(char32_t c) {
  KeySym sym = NoSymbol;
  if (c == U'\n' || c == U'\r') {
    sym = XK_Return;
  } else if (c == U'\t') {
    sym = XK_Tab;
  } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    return true;  // other control characters type nothing
  } else {
    // The keysym a layout would use for it (Latin-1 and the older
    // script-specific keysyms), else the Unicode keysym.
    sym = gdk_unicode_to_keyval(static_cast<guint32>(c));
  }
  std::optional<KeyPlace> place = find(sym, true);
  const KeySym unicode_sym = 0x1000000 | static_cast<KeySym>(c);
  if (!place && sym != unicode_sym && c >= 0x100) place = find(unicode_sym, true);
  if (!place) {
    reuse_wait_ = std::chrono::milliseconds(0);
    const KeyCode code = borrow(sym);
    if (code == 0) return reuse_wait_.count() == 0;  // without a spare code it types nothing
    place = KeyPlace{code, false};
  }
  tap(*place);
  return true;
}

TypeProgress X11Input::type(std::u16string_view units) {
  if (!allowed()) return {.typed = units.size()};
  // Typed text carries no modifier.
  set_modifiers(0);
  load_layout();
  std::size_t done = 0;
  for (; done < units.size(); ++done) {
    const char16_t unit = units[done];
    if (pending_high_) {
      const char16_t high = std::exchange(pending_high_, 0);
      if (is_low_surrogate(unit)) {
        if (!type_codepoint(0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(unit) - 0xDC00))) {
          pending_high_ = high;  // the pair goes out whole with the next run
          break;
        }
        continue;
      }
    }
    if (is_high_surrogate(unit)) {
      pending_high_ = unit;
    } else if (!is_low_surrogate(unit) && !type_codepoint(unit)) {
      break;
    }
  }
  XFlush(display_);
  if (done == units.size()) return {.typed = done};
  return {.typed = done, .wait = reuse_wait_};
}

}  // namespace vesk::linux_ui
