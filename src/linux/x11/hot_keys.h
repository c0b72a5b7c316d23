#pragma once
// Global hot keys on X11: passive grabs of the root window (XGrabKey) on
// GDK's own connection, for press and release. A combination is grabbed
// four times, with and without Caps Lock and Num Lock, so the locks never
// block it. The ANSI key code names a physical key, found by its XKB key
// name, so a shortcut stays on its key under every layout. A grab another
// client holds fails with BadAccess, caught at once. Detectable auto-repeat
// keeps one long hold from turning into many presses; where the server does
// not offer it, its release and press pairs are told apart by their times.
#include <gdk/gdk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "platform/hot_keys.h"
#include "presence/auto_repeat.h"

namespace vesk::linux_ui {

class X11HotKeys final : public platform::HotKeys {
 public:
  // How a held key's auto-repeat is told from real presses.
  enum class RepeatDetection {
    // Detectable auto-repeat where the server offers it, else event times.
    ask_server,
    // Event times only, whatever the server offers (to test that path on a
    // server that has detectable auto-repeat, with it turned off).
    by_event_times,
  };

  explicit X11HotKeys(RepeatDetection detection = RepeatDetection::ask_server);
  ~X11HotKeys() override;

  bool add(std::uint32_t id, std::uint32_t key_code, std::uint32_t modifiers) override;
  void remove(std::uint32_t id) override;
  void set_handler(std::function<void(std::uint32_t id, bool pressed)> handler) override {
    handler_ = std::move(handler);
  }

  // The X keycode of the key at the ANSI position `key_code`; nullopt when
  // the keyboard has no such key (or this is no X11 session).
  std::optional<int> x_keycode(std::uint32_t key_code) const;

 private:
  struct Grab {
    int keycode = 0;
    unsigned mask = 0;  // X modifier state, locks excluded
    bool down = false;
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
  std::optional<unsigned> x_modifiers(std::uint32_t modifiers) const;
  unsigned lock_masks() const;
  void ungrab(const Grab& grab);
  // The key event queued right behind the one being handled, if any.
  std::optional<presence::KeyEvent> queued_key_event() const;

  void* display_ = nullptr;  // Display*, when the session is X11
  unsigned long root_ = 0;
  std::map<std::uint32_t, Grab> grabs_;
  bool by_event_times_ = false;
  presence::AutoRepeatFilter repeats_;
  std::function<void(std::uint32_t, bool)> handler_;
};

// The XKB key name ("AC01", "SPCE") of the key at ANSI position `key_code`;
// empty for codes no keyboard key stands at.
const char* xkb_key_name(std::uint32_t key_code);

}  // namespace vesk::linux_ui
