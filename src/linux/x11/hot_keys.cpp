#include "linux/x11/hot_keys.h"

#include <gdk/gdkx.h>

#include <array>
#include <cstring>

#include "linux/x11/ptr.h"

namespace vesk::linux_ui {

namespace {

Display* as_display(void* d) { return static_cast<Display*>(d); }

// XKB key names by ANSI key code: the physical key at that position.
constexpr std::array<const char*, 128> kKeyNames = {
    "AC01", "AC02", "AC03", "AC04", "AC06", "AC05", "AB01", "AB02",  // 0x00 a s d f h g z x
    "AB03", "AB04", "LSGT", "AB05", "AD01", "AD02", "AD03", "AD04",  // 0x08 c v § b q w e r
    "AD06", "AD05", "AE01", "AE02", "AE03", "AE04", "AE06", "AE05",  // 0x10 y t 1 2 3 4 6 5
    "AE12", "AE09", "AE07", "AE11", "AE08", "AE10", "AD12", "AD09",  // 0x18 = 9 7 - 8 0 ] o
    "AD07", "AD11", "AD08", "AD10", "RTRN", "AC09", "AC07", "AC11",  // 0x20 u [ i p ↩ l j '
    "AC08", "AC10", "BKSL", "AB08", "AB10", "AB06", "AB07", "AB09",  // 0x28 k ; \ , / n m .
    "TAB",  "SPCE", "TLDE", "BKSP", "",     "ESC",  "RWIN", "LWIN",  // 0x30 ⇥ space ` ⌫ - esc ⌘r ⌘
    "LFSH", "CAPS", "LALT", "LCTL", "RTSH", "RALT", "RCTL", "",      // 0x38
    "FK17", "KPDL", "",     "KPMU", "",     "KPAD", "",     "NMLK",  // 0x40
    "VOL+", "VOL-", "MUTE", "KPDV", "KPEN", "",     "KPSU", "FK18",  // 0x48
    "FK19", "KPEQ", "KP0",  "KP1",  "KP2",  "KP3",  "KP4",  "KP5",   // 0x50
    "KP6",  "KP7",  "FK20", "KP8",  "KP9",  "AE13", "AB11", "JPCM",  // 0x58
    "FK05", "FK06", "FK07", "FK03", "FK08", "FK09", "MUHE", "FK11",  // 0x60
    "HENK", "FK13", "FK16", "FK14", "",     "FK10", "COMP", "FK12",  // 0x68
    "",     "FK15", "INS",  "HOME", "PGUP", "DELE", "FK04", "END",   // 0x70
    "FK02", "PGDN", "FK01", "LEFT", "RGHT", "DOWN", "UP",   "",      // 0x78
};

bool name_is(const char* xkb_name, const char* wanted) { return std::strncmp(xkb_name, wanted, XkbKeyNameLength) == 0; }

// The X modifier bit that `syms` sit on, 0 when none does.
unsigned mask_of(Display* display, std::initializer_list<KeySym> syms) {
  XModifierKeymap* raw = XGetModifierMapping(display);
  if (!raw) return 0;
  unsigned found = 0;
  for (int mod = 0; mod < 8 && !found; ++mod) {
    for (int k = 0; k < raw->max_keypermod; ++k) {
      const KeyCode code = raw->modifiermap[mod * raw->max_keypermod + k];
      if (!code) continue;
      const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
      for (KeySym s : syms) {
        if (sym == s) found = 1u << mod;
      }
    }
  }
  XFreeModifiermap(raw);
  return found;
}

// The server's key event as the auto-repeat filter reads it.
presence::KeyEvent key_event(const XKeyEvent& key) {
  return {key.type == KeyPress ? presence::KeyEdge::press : presence::KeyEdge::release, key.keycode,
          static_cast<std::uint32_t>(key.time)};
}

}  // namespace

const char* xkb_key_name(std::uint32_t key_code) { return key_code < kKeyNames.size() ? kKeyNames[key_code] : ""; }

X11HotKeys::X11HotKeys(RepeatDetection detection) {
  GdkDisplay* gdk = gdk_display_get_default();
  // A Wayland session has no global grab at all: every add() fails.
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  display_ = GDK_DISPLAY_XDISPLAY(gdk);
  root_ = DefaultRootWindow(as_display(display_));
  if (detection == RepeatDetection::ask_server) {
    Bool supported = False;
    XkbSetDetectableAutoRepeat(as_display(display_), True, &supported);
    // Where the server holds back the releases, a release is always real:
    // the times are not looked at, so a release and a new press within the
    // same millisecond (as input tools send them) both count.
    by_event_times_ = !supported;
  } else {
    by_event_times_ = true;
  }
  gdk_window_add_filter(nullptr, &X11HotKeys::filter, this);
}

X11HotKeys::~X11HotKeys() {
  if (!display_) return;
  gdk_window_remove_filter(nullptr, &X11HotKeys::filter, this);
  for (const auto& [id, grab] : grabs_) ungrab(grab);
}

std::optional<int> X11HotKeys::x_keycode(std::uint32_t key_code) const {
  const char* wanted = xkb_key_name(key_code);
  if (!display_ || !*wanted) return std::nullopt;
  KeyboardPtr keyboard(XkbGetMap(as_display(display_), 0, XkbUseCoreKbd));
  if (!keyboard || XkbGetNames(as_display(display_), XkbKeyNamesMask | XkbKeyAliasesMask, keyboard.get()) != Success)
    return std::nullopt;
  if (!keyboard->names || !keyboard->names->keys) return std::nullopt;
  const auto* names = keyboard->names;
  for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
    if (name_is(names->keys[code].name, wanted)) return code;
  }
  // Some keymaps name a key by an alias ("LWIN" for "LMTA").
  for (int i = 0; i < names->num_key_aliases; ++i) {
    if (!name_is(names->key_aliases[i].alias, wanted)) continue;
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
      if (name_is(names->keys[code].name, names->key_aliases[i].real)) return code;
    }
  }
  return std::nullopt;
}

std::optional<unsigned> X11HotKeys::x_modifiers(std::uint32_t modifiers) const {
  Display* display = as_display(display_);
  unsigned mask = 0;
  if (modifiers & platform::kHotKeyShift) mask |= ShiftMask;
  if (modifiers & platform::kHotKeyControl) mask |= ControlMask;
  if (modifiers & platform::kHotKeyOption) {
    const unsigned alt = mask_of(display, {XK_Alt_L, XK_Alt_R, XK_Meta_L});
    if (!alt) return std::nullopt;
    mask |= alt;
  }
  if (modifiers & platform::kHotKeyCommand) {
    const unsigned super = mask_of(display, {XK_Super_L, XK_Super_R});
    if (!super) return std::nullopt;
    mask |= super;
  }
  return mask;
}

unsigned X11HotKeys::lock_masks() const { return LockMask | mask_of(as_display(display_), {XK_Num_Lock}); }

bool X11HotKeys::add(std::uint32_t id, std::uint32_t key_code, std::uint32_t modifiers) {
  remove(id);
  if (!display_) return false;
  const auto keycode = x_keycode(key_code);
  const auto mask = x_modifiers(modifiers);
  if (!keycode || !mask) return false;
  Display* display = as_display(display_);
  const unsigned num_lock = lock_masks() & ~LockMask;
  GdkDisplay* gdk = gdk_display_get_default();
  // Errors are trapped and the server is asked to answer before we go on, so
  // a grab another client holds (BadAccess) is known now, not later.
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned locks : {0u, unsigned(LockMask), num_lock, LockMask | num_lock}) {
    XGrabKey(display, *keycode, *mask | locks, root_, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  const int error = gdk_x11_display_error_trap_pop(gdk);
  Grab grab{*keycode, *mask, false};
  if (error != 0) {
    ungrab(grab);  // the variants that did succeed
    return false;
  }
  grabs_[id] = grab;
  return true;
}

void X11HotKeys::remove(std::uint32_t id) {
  auto it = grabs_.find(id);
  if (it == grabs_.end()) return;
  ungrab(it->second);
  grabs_.erase(it);
}

void X11HotKeys::ungrab(const Grab& grab) {
  Display* display = as_display(display_);
  const unsigned num_lock = lock_masks() & ~LockMask;
  GdkDisplay* gdk = gdk_display_get_default();
  // Ungrabbing what another client holds is harmless; its error is dropped.
  gdk_x11_display_error_trap_push(gdk);
  for (unsigned locks : {0u, unsigned(LockMask), num_lock, LockMask | num_lock}) {
    XUngrabKey(display, grab.keycode, grab.mask | locks, root_);
  }
  // Sent now, so the keys are free for others at once.
  XFlush(display);
  gdk_x11_display_error_trap_pop_ignored(gdk);
}

std::optional<presence::KeyEvent> X11HotKeys::queued_key_event() const {
  Display* display = as_display(display_);
  // The server sends a repeat's release and press together: when the press
  // exists it has been read with the release. Nothing is waited for.
  if (XEventsQueued(display, QueuedAfterReading) == 0) return std::nullopt;
  XEvent next;
  XPeekEvent(display, &next);
  if (next.type != KeyPress && next.type != KeyRelease) return std::nullopt;
  return key_event(next.xkey);
}

GdkFilterReturn X11HotKeys::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<X11HotKeys*>(data);
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  if (event->xkey.root != self->root_ || event->xkey.window != self->root_) return GDK_FILTER_CONTINUE;
  const bool pressed = event->type == KeyPress;
  const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
  const unsigned state = event->xkey.state & relevant & ~self->lock_masks();
  for (auto& [id, grab] : self->grabs_) {
    if (static_cast<int>(event->xkey.keycode) != grab.keycode) continue;
    if (self->by_event_times_) {
      const std::optional<presence::KeyEvent> next = pressed ? std::nullopt : self->queued_key_event();
      if (self->repeats_.drop(key_event(event->xkey), next)) return GDK_FILTER_REMOVE;
    }
    if (pressed) {
      // The grab's own key held down: auto-repeat presses are not new ones.
      if (grab.down || state != grab.mask) continue;
      grab.down = true;
    } else {
      // A release counts whatever modifiers are still held by then.
      if (!grab.down) continue;
      grab.down = false;
    }
    if (self->handler_) self->handler_(id, pressed);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace vesk::linux_ui
