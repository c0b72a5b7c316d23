#pragma once
// Running apps on an X11 desktop: the window manager's client list (EWMH),
// each client window matched to its desktop entry, the active window, and
// activation through the window manager.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "linux/glib_ptr.h"
#include "linux/session_apps.h"
#include "linux/window_source.h"

typedef struct _XDisplay Display;

namespace vesk::linux_ui {

class X11WindowSource final : public WindowSource {
 public:
  // Opens its own connection to the display in $DISPLAY (or `display_name`)
  // and watches it from the GLib main context. Without a display there are
  // no windows.
  explicit X11WindowSource(const char* display_name = nullptr);
  ~X11WindowSource() override;
  X11WindowSource(const X11WindowSource&) = delete;
  X11WindowSource& operator=(const X11WindowSource&) = delete;

  std::vector<SourceWindow> windows() override;
  std::optional<SourceWindow> active() override;
  bool activate(const SourceWindow& window) override;
  void on_active_changed(std::function<void()> changed) override;
  int window_owner_at(double x, double y) override;

 private:
  struct Atoms;
  struct EventSource;

  SourceWindow describe(unsigned long window, long current_desktop);
  long current_desktop();
  void handle_events();

  // Closes the connection and forgets it as ours.
  struct OwnDisplayCloser {
    void operator()(Display* d) const;
  };
  std::unique_ptr<Display, OwnDisplayCloser> connection_;
  Display* display_ = nullptr;  // connection_, for Xlib calls
  unsigned long root_ = 0;
  std::unique_ptr<Atoms> atoms_;
  AttachedSourcePtr source_;  // goes before the connection it polls
  std::function<void()> changed_;
};

// The Apps port of an X11 session.
class X11Apps final : public SessionApps {
 public:
  explicit X11Apps(const char* display_name = nullptr)
      : SessionApps(std::make_unique<X11WindowSource>(display_name)) {}
};

}  // namespace vesk::linux_ui
