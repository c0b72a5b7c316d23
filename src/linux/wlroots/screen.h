#pragma once
// Screen capture on a wlroots compositor: the displays are its outputs,
// placed in its layout (logical units, which is also where input lands, so
// every display's pixels_per_point is 1 and the picture is scaled down to
// the output's logical size); the main one is the one sway names (primary,
// else focused), else the output at the layout's origin. One screencopy grab
// per picture into shared memory, with the pointer drawn in by the
// compositor. Everything runs on the main loop through the connection's
// source; nothing waits there.
//
// Blocked apps: with window rectangles (sway) the windows of blocked apps,
// read just before and just after the grab, are marked hidden. Without
// rectangles a picture is refused while any blocked app has a window: the
// picture is never shown with a blocked app in it.
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/loop.h"
#include "linux/wlroots/windows.h"
#include "platform/screen.h"

namespace vesk::linux_ui {

class WlrConnection;
class WlrWindowSource;

class WlrScreen final : public platform::Screen {
 public:
  // `windows` may be null (then no picture is taken while apps are blocked).
  WlrScreen(EventLoop& loop, std::shared_ptr<WlrConnection> connection, std::shared_ptr<WlrWindowSource> windows);
  ~WlrScreen() override;
  WlrScreen(const WlrScreen&) = delete;
  WlrScreen& operator=(const WlrScreen&) = delete;

  bool capture_allowed() override;
  std::optional<platform::Displays> displays() override;
  void capture(platform::DisplayId id, const std::set<std::string>& blocked, CaptureDone done) override;

 private:
  struct Grab;
  using GrabDone = std::function<void(std::optional<platform::Pixels>)>;
  void grab(std::uint32_t output, GrabDone done);
  void finish(Grab* grab, std::optional<platform::Pixels> pixels);
  void fail_all();

  EventLoop& loop_;
  std::shared_ptr<WlrConnection> c_;
  std::shared_ptr<WlrWindowSource> windows_;
  std::list<std::unique_ptr<Grab>> grabs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The parts of an output's picture that show windows of `blocked` apps:
// windows front to back in the layout's logical units, the output's place
// there, and its picture's size in pixels. Rounded outwards, so no edge of
// a blocked window stays visible. Sets `apps` to the blocked apps with a
// window on screen (any output). Exposed for tests.
struct WlrOutputArea {
  int x = 0, y = 0, logical_width = 0, logical_height = 0, pixel_width = 0, pixel_height = 0;
};
std::vector<platform::PixelRect> blocked_areas(const std::vector<std::vector<WlrWindow>>& listings,
                                               const WlrOutputArea& output, const std::set<std::string>& blocked,
                                               std::set<std::string>& apps);

}  // namespace vesk::linux_ui
