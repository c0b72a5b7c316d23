#include "linux/wlroots/input.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <cstring>
#include <vector>

#include "linux/wlroots/connection.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

// A button event this soon after our own motion to the same place needs no
// motion of its own (the steps of one action follow each other closely).
constexpr auto kSamePlaceWindow = std::chrono::milliseconds(100);

// Absolute motion is sent in eighths of a layout unit, so positions on a
// fractionally scaled output land on the right pixel.
constexpr int kSubunits = 8;

// One wheel click, in the units wl_pointer's axis events use.
constexpr double kWheelStep = 15.0;

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::uint32_t keysym_for(char32_t c) {
  if (c == U'\n' || c == U'\r') return XKB_KEY_Return;
  if (c == U'\t') return XKB_KEY_Tab;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return XKB_KEY_NoSymbol;  // other control characters type nothing
  return xkb_utf32_to_keysym(c);
}

std::vector<std::uint32_t> modifier_keys(std::uint64_t flags) {
  std::vector<std::uint32_t> keys;
  // Command acts as Control here, the way Linux desktops spell their shortcuts.
  if (flags & (modifier::command | modifier::control)) keys.push_back(TypingKeymap::kControl);
  if (flags & modifier::option) keys.push_back(TypingKeymap::kAlt);
  if (flags & modifier::shift) keys.push_back(TypingKeymap::kShift);
  return keys;
}

}  // namespace

WlrInput::WlrInput(std::shared_ptr<WlrConnection> connection) : c_(std::move(connection)) {
  if (!c_->complete() || c_->dead()) return;
  // The keyboard first: a seat without one has no keyboard focus at all.
  keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c_->keyboard_manager(), c_->seat());
  use_typing_keymap();
  pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c_->pointer_manager(), c_->seat());
  watch_person_keymap();
  c_->flush();
}

WlrInput::~WlrInput() {
  if (!c_->dead() && keyboard_) {
    for (const auto& [code, evdev] : pressed_keys_) send_key(evdev, false);
    pressed_keys_.clear();
    set_modifiers(0);
    settle();
  }
  if (seat_keyboard_) wl_keyboard_destroy(seat_keyboard_);
  if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
  if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
  c_->flush();
}

bool WlrInput::allowed() const { return pointer_ && keyboard_ && !c_->dead(); }

std::uint32_t WlrInput::now_ms() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// --- Pointer ---------------------------------------------------------------

void WlrInput::warp(ScreenPoint to) {
  const WlrConnection::Box box = c_->layout_box();
  if (box.width <= 0 || box.height <= 0) return;
  auto place = [](double at, int origin, int extent) {
    const double units = std::lround((at - origin) * kSubunits);
    return static_cast<std::uint32_t>(std::clamp(units, 0.0, double(extent) * kSubunits));
  };
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, now_ms(), place(to.x, box.x, box.width),
                                          place(to.y, box.y, box.height),
                                          static_cast<std::uint32_t>(box.width * kSubunits),
                                          static_cast<std::uint32_t>(box.height * kSubunits));
  zwlr_virtual_pointer_v1_frame(pointer_);
  last_warp_ = to;
  last_warp_time_ = Clock::now();
}

void WlrInput::move(ScreenPoint to) {
  if (!allowed()) return;
  warp(to);
  c_->flush();
}

void WlrInput::drag(ScreenPoint to, MouseButton) {
  // The button went down through button() and is still held, so the
  // compositor reports this motion with it.
  move(to);
}

void WlrInput::button(MouseButton button, Press press, ScreenPoint at, int) {
  if (!allowed()) return;
  // A press lands where the pointer is: bring it there first, unless we put
  // it there a moment ago. The click count is what the receiving toolkit
  // derives from the timing and place of the presses.
  if (!(last_warp_ && *last_warp_ == at && Clock::now() - last_warp_time_ < kSamePlaceWindow)) warp(at);
  zwlr_virtual_pointer_v1_button(pointer_, now_ms(), button == MouseButton::left ? BTN_LEFT : BTN_RIGHT,
                                 press == Press::down ? WL_POINTER_BUTTON_STATE_PRESSED
                                                      : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  c_->flush();
}

void WlrInput::scroll(int vertical_lines, int horizontal_lines) {
  if (!allowed()) return;
  // wl_pointer counts towards the content's end (down, right) as positive.
  auto wheel = [this](std::uint32_t axis, int steps) {
    if (steps == 0) return;
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, now_ms(), axis, wl_fixed_from_double(kWheelStep * steps), steps);
    zwlr_virtual_pointer_v1_frame(pointer_);
  };
  // One frame per click, as a wheel sends them.
  for (int i = 0; i < std::abs(vertical_lines); ++i) wheel(WL_POINTER_AXIS_VERTICAL_SCROLL, vertical_lines > 0 ? -1 : 1);
  for (int i = 0; i < std::abs(horizontal_lines); ++i)
    wheel(WL_POINTER_AXIS_HORIZONTAL_SCROLL, horizontal_lines > 0 ? -1 : 1);
  c_->flush();
}

std::optional<ScreenPoint> WlrInput::pointer() const {
  // The compositor tells no client where the pointer is; ours is where we
  // last put it.
  return last_warp_;
}

void WlrInput::flush() { c_->flush(); }

// --- Keymaps ---------------------------------------------------------------

bool WlrInput::upload(const std::string& text) {
  if (text.empty()) return false;
  const int fd = memfd_create("vesk-keymap", MFD_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t size = text.size() + 1;  // with its terminating zero, as keymaps are shared
  bool written = ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (written) {
    void* map = mmap(nullptr, size, PROT_WRITE, MAP_SHARED, fd, 0);
    written = map != MAP_FAILED;
    if (written) {
      std::memcpy(map, text.c_str(), size);
      munmap(map, size);
    }
  }
  if (written) zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
  close(fd);
  return written;
}

bool WlrInput::use_typing_keymap() {
  const std::string text = keymap_.text();
  if (text.empty()) return false;
  if (ours_active_ && text == uploaded_) return true;
  if (!upload(text)) return false;
  uploaded_ = text;
  ours_active_ = true;
  // A new keymap starts with no modifier set; those we hold still are.
  send_modifiers();
  return true;
}

void WlrInput::watch_person_keymap() {
  seat_keyboard_ = wl_seat_get_keyboard(c_->seat());
  static constexpr wl_keyboard_listener listener = {
      .keymap =
          [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
            auto* self = static_cast<WlrInput*>(data);
            if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size < (64u << 20)) {
              void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
              if (map != MAP_FAILED) {
                std::string text(static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size));
                munmap(map, size);
                // The seat shows ours while our keyboard is the one in use.
                if (!is_typing_keymap(text)) {
                  self->person_keymap_ = std::move(text);
                  self->ours_active_ = false;
                }
              }
            }
            close(fd);
          },
      .enter = [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
      .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
      .key = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
      .modifiers = [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t) {},
      .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
  };
  wl_keyboard_add_listener(seat_keyboard_, &listener, this);
}

void WlrInput::settle() {
  if (!allowed() || !ours_active_ || person_keymap_.empty()) return;
  // Not while keys of ours are still down: they would come up in another keymap.
  if (!pressed_keys_.empty() || !held_modifiers_.empty()) return;
  if (upload(person_keymap_)) {
    ours_active_ = false;
    c_->flush();
  }
}

// --- Keys ------------------------------------------------------------------

void WlrInput::send_key(std::uint32_t evdev, bool down) {
  zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), evdev,
                              down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void WlrInput::send_modifiers() {
  // The compositor does not work out modifiers from a virtual keyboard's
  // keys: they are sent as a physical keyboard's driver would.
  std::uint32_t depressed = 0;
  if (held_modifiers_.contains(TypingKeymap::kShift)) depressed |= TypingKeymap::kShiftMask;
  if (held_modifiers_.contains(TypingKeymap::kControl)) depressed |= TypingKeymap::kControlMask;
  if (held_modifiers_.contains(TypingKeymap::kAlt)) depressed |= TypingKeymap::kAltMask;
  zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, 0, 0);
}

void WlrInput::set_modifiers(std::uint64_t flags) {
  if (!allowed()) return;
  const auto wanted = modifier_keys(flags);
  const std::set<std::uint32_t> want(wanted.begin(), wanted.end());
  if (want == held_modifiers_) return;
  if (!ours_active_ && !use_typing_keymap()) return;
  for (auto it = held_modifiers_.begin(); it != held_modifiers_.end();) {
    if (!want.contains(*it)) {
      send_key(*it, false);
      it = held_modifiers_.erase(it);
      send_modifiers();
    } else {
      ++it;
    }
  }
  for (std::uint32_t key : wanted) {
    if (held_modifiers_.contains(key)) continue;
    send_key(key, true);
    held_modifiers_.insert(key);
    send_modifiers();
  }
  c_->flush();
}

void WlrInput::key(std::uint16_t code, std::uint64_t flags, Press press) {
  if (!allowed()) return;
  const std::optional<std::uint32_t> evdev = TypingKeymap::named_key(code);
  if (!evdev) return;
  set_modifiers(flags);
  if (!ours_active_ && !use_typing_keymap()) return;
  if (press == Press::down) {
    send_key(*evdev, true);
    pressed_keys_[code] = *evdev;
  } else {
    pressed_keys_.erase(code);
    send_key(*evdev, false);
  }
  c_->flush();
}

// --- Typing ----------------------------------------------------------------

void WlrInput::type_codepoint(char32_t c, std::u32string_view rest) {
  const std::uint32_t sym = keysym_for(c);
  if (sym == XKB_KEY_NoSymbol) return;
  std::optional<std::uint32_t> key = keymap_.key_for(sym);
  if (!key) {
    // A keymap with this character and as many of the ones after it as fit,
    // so a run of text changes keymap seldom.
    std::vector<std::uint32_t> extras{sym};
    std::set<std::uint32_t> seen{sym};
    for (char32_t next : rest) {
      const std::uint32_t s = keysym_for(next);
      if (s == XKB_KEY_NoSymbol || keymap_.base_key(s) || seen.contains(s)) continue;
      if (extras.size() >= keymap_.capacity()) break;
      extras.push_back(s);
      seen.insert(s);
    }
    if (!keymap_.set_extras(extras) || !use_typing_keymap()) return;
    key = keymap_.key_for(sym);
    if (!key) return;
  } else if (!ours_active_ && !use_typing_keymap()) {
    return;
  }
  send_key(*key, true);
  send_key(*key, false);
}

TypeProgress WlrInput::type(std::u16string_view units) {
  if (!allowed()) return {.typed = units.size()};
  // Typed text carries no modifier.
  set_modifiers(0);
  // The run as code points, a pair split across runs joined again.
  std::u32string points;
  for (const char16_t unit : units) {
    if (pending_high_) {
      const char16_t high = std::exchange(pending_high_, 0);
      if (is_low_surrogate(unit)) {
        points.push_back(0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(unit) - 0xDC00));
        continue;
      }
    }
    if (is_high_surrogate(unit)) pending_high_ = unit;
    else if (!is_low_surrogate(unit)) points.push_back(unit);
  }
  for (std::size_t i = 0; i < points.size(); ++i)
    type_codepoint(points[i], std::u32string_view(points).substr(i + 1));
  c_->flush();
  return {.typed = units.size()};
}

}  // namespace vesk::linux_ui
