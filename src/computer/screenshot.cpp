// "mac_screenshot": the main display, at most 1366 pixels wide, windows of
// blocked apps painted over, JPEG at quality 70, base64.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/base64.h"
#include "base/deadline.h"
#include "computer/screenshot_encode.h"
#include "computer/screenshot_image.h"
#include "computer/tools.h"
#include "platform/apps.h"
#include "platform/screen.h"

namespace vesk::computer {
namespace {

using namespace std::chrono_literals;

constexpr double kMaxImageWidth = 1366;
constexpr int kJpegQuality = 70;
// A capture that takes longer than this is given up on; the likeliest cause
// is a desktop that waits for the person to allow screen capture.
constexpr Duration kCaptureLimit = 15s;

constexpr const char* kScreenOff = "Screen Recording is off for Vesk, so it cannot see this Mac's screen.";
constexpr const char* kNoContent = "The screen could not be captured.";
constexpr const char* kNoDisplay = "No display is available.";
constexpr const char* kNotFinished =
    "The screen capture did not finish. macOS may be asking the person to confirm screen access; ask them to "
    "answer that prompt, then try again.";
constexpr const char* kNotEncoded = "The screenshot could not be encoded.";
constexpr const char* kHiddenNote = "Apps the person blocked are hidden from this screenshot.";
constexpr const char* kBlockedAppOpen =
    "An app the person blocked has a window open, and on this desktop it cannot be hidden from a screenshot, so "
    "no screenshot was taken. Ask the person to close that app's windows, then try again.";

// On a desktop that cannot paint over single windows, the only way never to
// show a blocked app is to take no picture while it has any window at all,
// minimised ones included (the desktop may not say which are).
bool blocked_app_has_window(const ToolContext& ctx) {
  if (ctx.state.screen.cuts_out_windows() || ctx.settings.blocked.empty()) return false;
  for (const auto& app : ctx.state.apps.running())
    if (!app.id.empty() && ctx.settings.blocked.contains(app.id)) return true;
  return false;
}

const platform::DisplayInfo* choose_display(const platform::Displays& displays) {
  for (const auto& d : displays.list)
    if (d.id == displays.main) return &d;
  return displays.list.empty() ? nullptr : &displays.list.front();
}

// Whichever comes first, the capture or the time limit, decides; a capture
// that answers late is dropped.
Task<std::optional<platform::Capture>> capture_within_limit(EventLoop& loop, platform::Screen& screen,
                                                            platform::DisplayId id,
                                                            const std::set<std::string>& blocked) {
  using Result = std::optional<platform::Capture>;
  std::optional<Result> answer = co_await with_deadline<Result>(
      loop, kCaptureLimit, [&screen, id, &blocked](std::function<void(Result)> done) {
        screen.capture(id, blocked, std::move(done));
      });
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

}  // namespace

Task<Output> screenshot(const ToolContext& ctx, Json extra) {
  platform::Screen& screen = ctx.state.screen;
  if (!screen.capture_allowed()) co_return failure(kScreenOff);

  const std::optional<platform::Displays> displays = screen.displays();
  if (!displays) co_return failure(kNoContent);
  const platform::DisplayInfo* chosen = choose_display(*displays);
  if (!chosen) co_return failure(kNoDisplay);
  const platform::DisplayInfo display = *chosen;

  if (blocked_app_has_window(ctx)) co_return failure(kBlockedAppOpen);

  const double scale = kMaxImageWidth / display.width < 1 ? kMaxImageWidth / display.width : 1;
  const int width = std::max(1, static_cast<int>(display.width * scale));
  const int height = std::max(1, static_cast<int>(display.height * scale));

  std::optional<platform::Capture> capture =
      co_await capture_within_limit(ctx.state.loop, screen, display.id, ctx.settings.blocked);
  if (!capture || !capture->pixels.data || capture->pixels.width <= 0 || capture->pixels.height <= 0)
    co_return failure(kNotFinished);
  // A blocked app may have opened a window while the picture was taken.
  if (blocked_app_has_window(ctx)) co_return failure(kBlockedAppOpen);

  ctx.state.points_per_pixel = display.width / width;
  ctx.state.shot_size = ShotSize{static_cast<double>(width), static_cast<double>(height)};
  ctx.state.placement =
      DisplayPlacement{display.x, display.y, display.pixels_per_point > 0 ? display.pixels_per_point : 1};

  platform::Pixels& pixels = capture->pixels;
  paint_over(pixels, capture->hidden);
  if (capture->pointer) draw_pointer(pixels, *capture->pointer);
  OwnedPixels resized;
  const platform::Pixels* image = &pixels;
  if (pixels.width != width || pixels.height != height) {
    resized = resize(pixels, width, height);
    image = &resized.view;
  }

  std::optional<std::vector<std::uint8_t>> jpeg = encode_jpeg(*image, kJpegQuality);
  if (!jpeg) co_return failure(kNotEncoded);

  Json result = extra.is_object() ? std::move(extra) : Json::object();
  result["width"] = width;
  result["height"] = height;
  const std::optional<platform::RunningApp> front = ctx.state.apps.frontmost();
  result["frontmost_app"] = front && !ctx.settings.blocked.contains(front->id) ? front->name : std::string();
  if (!capture->hidden_apps.empty()) result["note"] = kHiddenNote;
  co_return success(std::move(result), base64_encode({reinterpret_cast<const char*>(jpeg->data()), jpeg->size()}));
}

}  // namespace vesk::computer
