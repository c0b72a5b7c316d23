#pragma once
// Capture of the displays, as the screenshot tool needs it: which displays
// there are and which one is the main one, and one display's pixels with the
// parts that show blocked apps marked.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk::platform {

using DisplayId = std::uint64_t;

struct DisplayInfo {
  DisplayId id = 0;
  // Size in points; the logic works in points and maps pixels onto them.
  double width = 0;
  double height = 0;
  // Where the display sits on the desktop: its top-left corner in the
  // desktop's device pixels (the coordinates Input posts at), and how many
  // device pixels one point covers (1.25, 2, ... on a scaled desktop).
  double x = 0;
  double y = 0;
  double pixels_per_point = 1;
};

struct Displays {
  std::vector<DisplayInfo> list;
  // The main display's id; 0 when no display is marked as the main one.
  DisplayId main = 0;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// 32-bit pixels, blue, green, red, unused byte in memory order (the X server's
// xRGB on a little-endian machine); rows `stride` bytes apart. The buffer
// belongs to `owner` and may be written to.
struct Pixels {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::uint8_t* data = nullptr;
  std::shared_ptr<void> owner;
};

// The pointer's picture: premultiplied ARGB, one 32-bit value per pixel,
// placed with its top-left corner at (x, y) in the captured pixels.
struct PointerImage {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

struct Capture {
  // The whole display at its own pixel size.
  Pixels pixels;
  // The on-screen parts of windows of blocked apps, in the pixels' coordinates;
  // they are to be painted over before anyone sees the picture.
  std::vector<PixelRect> hidden;
  // The blocked apps that have at least one window on screen, on any display.
  std::set<std::string> hidden_apps;
  std::optional<PointerImage> pointer;
};

class Screen {
 public:
  using CaptureDone = std::function<void(std::optional<Capture>)>;

  virtual ~Screen() = default;

  // Whether this session lets the app see the screen at all.
  virtual bool capture_allowed() = 0;

  // Whether capture() can paint over the windows of blocked apps, which
  // takes knowing where each window is. A desktop that does not tell window
  // rectangles says false; the screenshot then refuses while a blocked app
  // has a window at all.
  virtual bool cuts_out_windows() const { return true; }

  // The displays in points; nullopt when the desktop cannot be asked.
  virtual std::optional<Displays> displays() = 0;

  // Captures the display `id` with the windows of the apps in `blocked`
  // (desktop-entry ids) marked as hidden. `done` runs at most once, on the
  // main thread, on a later turn of the loop (never from inside capture()),
  // with nullopt when the capture failed. It may never run when the display
  // server stops answering: the caller puts its own time limit on the wait,
  // and a capture that comes too late is simply dropped.
  virtual void capture(DisplayId id, const std::set<std::string>& blocked, CaptureDone done) = 0;
};

}  // namespace vesk::platform
