#pragma once
// A tool context on a manual loop and a fake desktop. The screen and input
// stand-ins are never used by "mac_apps" or "mac_open"; any call fails the test.
#include <gtest/gtest.h>

#include "base/manual_loop.h"
#include "computer/tools.h"
#include "platform/input.h"
#include "support/unused_input.h"
#include "platform/screen.h"
#include "support/fake_apps.h"

namespace vesk::computer {

class UnusedScreen : public platform::Screen {
 public:
  bool capture_allowed() override { return fail(false); }
  std::optional<platform::Displays> displays() override { return fail(std::nullopt); }
  void capture(platform::DisplayId, const std::set<std::string>&, CaptureDone) override { fail(0); }

 private:
  template <typename T>
  static T fail(T v) {
    ADD_FAILURE() << "the screen was used";
    return v;
  }
};

struct Harness {
  ManualLoop loop;
  UnusedScreen screen;
  testing::UnusedInput input;
  testing::FakeApps apps{loop};
  ToolState state{loop, screen, input, apps};
  ToolContext ctx{state, {}};

  // Runs "mac_open" to its end.
  Output open_target(const std::string& target) {
    auto task = open(ctx, target);
    loop.run_until_idle();
    EXPECT_TRUE(task.done()) << "open did not finish for " << target;
    if (!task.done()) return {};
    return task.result();
  }
};

inline std::string failure_text(std::string_view message) {
  return R"({"error":")" + std::string(message) + R"(","ok":false})";
}

}  // namespace vesk::computer
