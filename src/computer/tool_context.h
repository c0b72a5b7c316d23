#pragma once
// The state the tools share across runs, the services they reach the desktop
// through, and the context of one run. `Computer` owns one ToolState and
// builds a ToolContext for each run.
#include <functional>
#include <memory>

#include "base/loop.h"
#include "base/task.h"
#include "computer/run_settings.h"
#include "computer/run_stop.h"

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

struct ToolState {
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

  // Hands keyboard focus back to the person's last app, unless that app is
  // among `blocked` (set by Computer).
  std::function<Task<void>(const RunSettings& run)> return_focus;
};

// What one tool run works with: the shared state, and the settings as they
// were when the run started, and the run's stop. Tools take the context as const, so the settings
// cannot change under them; the shared state is reached through a reference
// and stays writable.
struct ToolContext {
  ToolState& state;
  RunSettings settings;
  // Set when the person stops the run; shared with whoever may stop it.
  std::shared_ptr<RunStop> stop = std::make_shared<RunStop>();
};

}  // namespace vesk::computer
