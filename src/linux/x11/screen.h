#pragma once
// Screen capture on an X server: the displays are XRandR's monitors, the
// main one is the primary output; pictures come from the root window through
// MIT-SHM (plain GetImage where shared memory is not offered), taken on a
// thread of their own with a connection of their own, so a slow or vanished
// server never holds up the main loop.
//
// Both connections survive the server going away: their protocol errors are
// swallowed and an I/O error marks the connection dead instead of ending the
// process; the next call opens a fresh one. Create the screen after the
// toolkit has opened its own display, so that our I/O error handler is the
// one Xlib calls (it passes other connections' errors on to the toolkit's).
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/loop.h"
#include "platform/screen.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class X11Connection;

class X11Screen final : public Screen {
 public:
  // `display_name` empty: $DISPLAY. The loop receives finished captures and
  // must outlive the screen.
  explicit X11Screen(EventLoop& loop, std::string display_name = {});
  ~X11Screen() override;
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  // True when an X server is reachable and it is not Xwayland, whose root
  // window does not show the desktop's own windows.
  bool capture_allowed() override;
  std::optional<Displays> displays() override;
  void capture(DisplayId id, const std::set<std::string>& blocked, CaptureDone done) override;
  // The window manager's client list gives every window's place.
  bool cuts_out_windows() const override { return true; }

 private:
  struct Job {
    PixelRect area;  // root-window coordinates
    std::set<std::string> blocked;
    CaptureDone done;
  };
  class Grabber;

  X11Connection* query_connection();
  void run_worker();

  EventLoop& loop_;
  const std::string display_name_;

  // Main thread only.
  std::unique_ptr<X11Connection> query_;
  std::map<DisplayId, PixelRect> areas_;

  // Shared with the capture thread.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::mutex fd_mutex_;
  int worker_fd_ = -1;  // the capture connection's socket, to cut it at exit

  std::thread worker_;
};

// The desktop's scale in pixels per point: GDK_SCALE when it holds a whole
// number of at least 1, else 1. A position in points times the scale is a
// position in the X server's pixels.
double x11_desktop_scale();

}  // namespace vesk::linux_ui
