#pragma once
// The screen on GNOME: mutter's screen casts of the monitors, read through
// PipeWire, with the layout from mutter's display configuration. The casts
// show the desktop as it is and tell no window rectangles, so blocked apps
// cannot be cut out here (cuts_out_windows() is false).
#include "base/loop.h"
#include "linux/gnome/remote_session.h"
#include "platform/screen.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class GnomeScreen final : public Screen {
 public:
  // A frame comes only when the picture changes. After input has gone out, a
  // screenshot takes the newest frame once a frame has come after that input,
  // or once the screen has been quiet for this long since it (nothing the
  // input did has changed the picture).
  static constexpr Duration kQuietAfterInput = std::chrono::milliseconds(150);

  GnomeScreen(EventLoop& loop, GnomeRemoteSession& session);
  ~GnomeScreen() override;

  bool capture_allowed() override { return session_.available(); }
  std::optional<Displays> displays() override;
  void capture(DisplayId id, const std::set<std::string>& blocked, CaptureDone done) override;
  bool cuts_out_windows() const override { return false; }

 private:
  struct Pending;
  void try_take(std::shared_ptr<Pending> pending);

  EventLoop& loop_;
  GnomeRemoteSession& session_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vesk::linux_ui
