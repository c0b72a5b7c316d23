#pragma once
// The state the four tools share, and the services they reach the desktop
// through. `Computer` owns one ToolContext and hands it to each tool run.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/loop.h"
#include "base/task.h"

namespace vesk::platform {
class Screen;  // platform/screen.h: capture of the main display
class Input;   // platform/input.h: synthetic pointer and keyboard events
class Apps;    // platform/apps.h: running apps, windows, desktop entries, opening
}  // namespace vesk::platform

namespace vesk::computer {

struct ShotSize {
  double width = 0;
  double height = 0;
};

// Where the display of the last screenshot sits on the desktop: its top-left
// corner in device pixels and the device pixels per point.
struct DisplayPlacement {
  double x = 0;
  double y = 0;
  double pixels_per_point = 1;
};

struct ToolContext {
  EventLoop& loop;
  platform::Screen& screen;
  platform::Input& input;
  platform::Apps& apps;

  // Screen points per pixel of the last successful screenshot, and that
  // screenshot's pixel size; (0, 0) until the first one.
  double points_per_pixel = 1;
  ShotSize shot_size;
  // Turns the points of that screenshot into the device pixels input is
  // posted at.
  DisplayPlacement placement;

  // Replaced from the settings before every tool run.
  std::set<std::string> blocked;             // desktop-entry ids of blocked apps
  std::vector<std::string> blocked_folders;  // absolute paths
  bool keep_awake = false;

  // Hands keyboard focus back to the person's last app (set by Computer).
  std::function<Task<void>()> return_focus;
};

}  // namespace vesk::computer
