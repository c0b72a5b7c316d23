#pragma once
// The windows of a wlroots desktop, as the apps list, the frontmost app and
// the cut-outs of blocked apps need them. Two sources: sway's IPC window tree
// (process, app id, title, rectangle, focus, visibility) and, on other
// wlroots compositors, the foreign-toplevel list (app id, title, focus; no
// process and no rectangles, so blocked apps cannot be cut out there).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace vesk::linux_ui {

class WlrConnection;

struct WlrWindow {
  int pid = 0;             // 0 when the compositor does not say
  std::string app_id;      // xdg-shell app id, or the X11 class of an Xwayland window
  std::string instance;    // the X11 instance of an Xwayland window
  std::string title;
  // Where it shows, in the compositor's layout (logical units); none when
  // the source does not tell.
  std::optional<platform::PixelRect> rect;
  bool focused = false;
  // On a workspace that shows and not hidden (minimised, scratchpad).
  bool visible = true;
};

class WlrWindowSource {
 public:
  using Listing = std::optional<std::vector<WlrWindow>>;
  virtual ~WlrWindowSource() = default;

  // Whether windows come with their rectangles.
  virtual bool has_rectangles() const = 0;
  // The last list read, front to back (focused and floating windows first,
  // hidden ones last).
  virtual std::vector<WlrWindow> windows() const = 0;
  // Reads the list afresh; `done` runs on a later turn with it, or with
  // nullopt when the compositor cannot be asked.
  virtual void refresh(std::function<void(Listing)> done) = 0;
  // The output the desktop names as its main one ("HEADLESS-1"); empty when
  // it does not say.
  virtual std::string main_output() const = 0;
  // Runs `changed` on the main loop whenever the focused window changes.
  virtual void on_focus_change(std::function<void()> changed) = 0;
};

// sway's window tree through the IPC socket at `socket_path` ($SWAYSOCK);
// null when nothing answers there.
std::unique_ptr<WlrWindowSource> make_sway_windows(const std::string& socket_path);
// The wlroots foreign-toplevel list on `connection`; null when the
// compositor does not offer it.
std::unique_ptr<WlrWindowSource> make_toplevel_windows(std::shared_ptr<WlrConnection> connection);

// Windows from sway's get_tree reply, front to back as above (exposed for
// tests).
std::vector<WlrWindow> windows_from_sway_tree(const std::string& tree_json);

}  // namespace vesk::linux_ui
