// Time of one "click" action from the request to the events having reached
// the X server (XSync), without the settle wait that follows: reading the
// input, mapping the point, the focus and block checks, the XTest events.
// Also the bare XTest part (move, press, release, sync) for comparison.
//   DISPLAY=:75 click_bench [ITERATIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/manual_loop.h"
#include "computer/tools.h"
#include "linux/x11/apps.h"
#include "linux/x11/input.h"
#include "platform/screen.h"

namespace {

using Clock = std::chrono::steady_clock;

class NoCapture final : public vesk::platform::Screen {
 public:
  bool capture_allowed() override { return false; }
  std::optional<vesk::platform::Displays> displays() override { return std::nullopt; }
  void capture(vesk::platform::DisplayId, const std::set<std::string>&, CaptureDone done) override {
    done(std::nullopt);
  }
};

void report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const double median = us[us.size() / 2];
  const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  std::printf("%-34s n=%zu  median %.1f us  min %.1f us  p99 %.1f us  max %.1f us\n", what, us.size(), median,
              us.front(), p99, us.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 1000;
  vesk::ManualLoop loop;
  NoCapture screen;
  vesk::linux_ui::X11Input input;
  vesk::linux_ui::X11Apps apps;
  if (!input.allowed()) {
    std::fprintf(stderr, "click_bench: no X server with XTest on $DISPLAY\n");
    return 1;
  }
  vesk::computer::ToolState state{loop, screen, input, apps};
  state.shot_size = {1366, 768};
  state.points_per_pixel = 1920.0 / 1366.0;
  const vesk::computer::ToolContext ctx{state, {}};

  std::vector<double> whole, bare;
  for (int i = 0; i < iterations; ++i) {
    // Alternate between two places so no two clicks make a double click.
    const double x = (i % 2) ? 400.5 : 900.25, y = 300 + (i % 7);
    const vesk::Json request = {{"action", "click"}, {"x", x}, {"y", y}};
    const auto start = Clock::now();
    auto task = vesk::computer::act(ctx, request);  // runs until the settle wait
    input.flush();
    whole.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    loop.advance(std::chrono::seconds(1));  // the settle wait, untimed
    if (!task.done() || !task.result().ok) {
      std::fprintf(stderr, "click_bench: the click failed\n");
      return 1;
    }
  }
  for (int i = 0; i < iterations; ++i) {
    const vesk::platform::ScreenPoint at{(i % 2) ? 500.0 : 1100.0, 300.0 + (i % 7)};
    const auto start = Clock::now();
    input.move(at);
    input.button(vesk::platform::MouseButton::left, vesk::platform::Press::down, at, 1);
    input.button(vesk::platform::MouseButton::left, vesk::platform::Press::up, at, 1);
    input.flush();
    bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  report("click action (request to sync)", whole);
  report("XTest move+press+release+sync", bare);
  return 0;
}
