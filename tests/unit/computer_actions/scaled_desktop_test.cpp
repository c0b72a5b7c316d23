// Pointer actions on scaled desktops and on desktops whose main display is
// not at the corner: a pixel of the screenshot must reach the device pixel it
// showed, whatever the scale and wherever the display sits.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/manual_loop.h"
#include "computer/tools.h"
#include "support/fake_apps.h"
#include "support/fake_input.h"
#include "support/fake_screen.h"

namespace vesk::computer {
namespace {

using namespace std::chrono_literals;
using testing::FakeApps;
using testing::FakeInput;
using testing::FakeScreen;
using testing::PostedInput;

// Every display of these desktops is 1920 x 1080 device pixels.
constexpr double kDeviceWidth = 1920;
constexpr double kDeviceHeight = 1080;

struct Layout {
  const char* name;
  double scale;     // device pixels per point
  double origin_x;  // the main display's top-left on the desktop
  double origin_y;
};

class ScaledDesktop : public ::testing::TestWithParam<Layout> {
 protected:
  ScaledDesktop() {
    apps.front = platform::RunningApp{.pid = 77, .id = "org.example.Editor.desktop", .name = "Editor"};
    const Layout& l = GetParam();
    // A second display to the left of the main one, or to its right when the
    // main one is at the corner, so the main one is never the first listed
    // by accident of the layout.
    const double other_x = l.origin_x > 0 ? 0 : kDeviceWidth;
    screen.shown = platform::Displays{{{7, kDeviceWidth / l.scale, kDeviceHeight / l.scale, other_x, 0, l.scale},
                                       {3, kDeviceWidth / l.scale, kDeviceHeight / l.scale, l.origin_x, l.origin_y,
                                        l.scale}},
                                      3};
    screen.auto_answer = platform::Capture{.pixels = testing::solid_pixels(1920, 1080, 0x336699)};
  }

  template <typename T>
  T finish(Task<T> task) {
    loop.advance(60s);
    EXPECT_TRUE(task.done());
    return task.result();
  }

  Output shoot() { return finish(screenshot(ctx, Json::object())); }
  Output act_on(Json action) { return finish(act(ctx, std::move(action))); }

  // The screenshot pixel that shows the device pixel (dx, dy) of the main
  // display, counted from that display's corner.
  std::pair<double, double> pixel_showing(double dx, double dy) const {
    return {dx * state.shot_size.width / kDeviceWidth, dy * state.shot_size.height / kDeviceHeight};
  }
  // How far off a mapped pixel may land: within the one screenshot pixel that
  // showed it (the height of a picture shrunk to 1366 wide is truncated, so
  // its rows are a shade taller than its columns are wide).
  double slack() const { return kDeviceWidth / state.shot_size.width; }

  ManualLoop loop;
  FakeInput input{loop};
  FakeScreen screen{loop};
  FakeApps apps{loop};
  ToolState state{loop, screen, input, apps};
  ToolContext ctx{state, {}};
};

TEST_P(ScaledDesktop, EveryPointerActionLandsOnTheDevicePixelTheScreenshotShowed) {
  const Layout& l = GetParam();
  const Output shot = shoot();
  ASSERT_TRUE(shot.ok) << shot.text;
  // The picture is of the display in points, at most 1366 wide.
  const double points_wide = kDeviceWidth / l.scale;
  EXPECT_EQ(state.shot_size.width, points_wide > 1366 ? 1366 : std::trunc(points_wide));

  // Corners, the middle and odd places in between, the far edges included.
  const std::pair<double, double> targets[] = {{0, 0}, {1920, 1080}, {960, 540}, {1, 1079}, {1919, 3}, {777, 333}};
  const char* actions[] = {"move", "click", "double_click", "right_click", "scroll"};
  for (const char* action : actions) {
    for (const auto& [dx, dy] : targets) {
      SCOPED_TRACE(std::string(action) + " at device " + std::to_string(dx) + "," + std::to_string(dy));
      const auto [px, py] = pixel_showing(dx, dy);
      input.posted.clear();
      Json in = {{"action", action}, {"x", px}, {"y", py}};
      if (std::string(action) == "scroll") in["amount"] = 3;
      ASSERT_TRUE(act_on(in).ok);
      bool placed = false;
      for (const PostedInput& p : input.posted) {
        if (p.kind == PostedInput::Kind::scroll) continue;
        EXPECT_NEAR(p.at.x, l.origin_x + dx, 1e-6);
        EXPECT_NEAR(p.at.y, l.origin_y + dy, slack());
        placed = true;
      }
      EXPECT_TRUE(placed);
    }
  }
}

TEST_P(ScaledDesktop, ADragRunsBetweenTheDevicePixelsTheScreenshotShowed) {
  const Layout& l = GetParam();
  ASSERT_TRUE(shoot().ok);
  const auto [x0, y0] = pixel_showing(100, 200);
  const auto [x1, y1] = pixel_showing(1300, 800);
  ASSERT_TRUE(act_on({{"action", "drag"}, {"x", x0}, {"y", y0}, {"to_x", x1}, {"to_y", y1}}).ok);
  ASSERT_EQ(input.posted.size(), 14u);
  EXPECT_NEAR(input.posted.front().at.x, l.origin_x + 100, 1e-6);
  EXPECT_NEAR(input.posted.front().at.y, l.origin_y + 200, slack());
  EXPECT_NEAR(input.posted[6].at.x, l.origin_x + 700, 1e-6);  // half way
  EXPECT_NEAR(input.posted[6].at.y, l.origin_y + 500, slack());
  EXPECT_NEAR(input.posted.back().at.x, l.origin_x + 1300, 1e-6);
  EXPECT_NEAR(input.posted.back().at.y, l.origin_y + 800, slack());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ScaledDesktop,
    ::testing::Values(Layout{"Scale1", 1, 0, 0}, Layout{"Scale1_25", 1.25, 0, 0}, Layout{"Scale1_5", 1.5, 0, 0},
                      Layout{"Scale2", 2, 0, 0}, Layout{"Scale1RightOfAnother", 1, 1920, 0},
                      Layout{"Scale1_25RightOfAnother", 1.25, 1920, 0}, Layout{"Scale1_5RightOfAnother", 1.5, 1920, 0},
                      Layout{"Scale2RightOfAnother", 2, 1920, 0}, Layout{"Scale1_5BelowRight", 1.5, 1920, 1080}),
    [](const ::testing::TestParamInfo<Layout>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vesk::computer
