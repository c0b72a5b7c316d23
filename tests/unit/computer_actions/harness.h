#pragma once
// What the "mac_action" tests share: the fakes, the tools' state over them,
// and a run of the tool to its end on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "base/manual_loop.h"
#include "computer/tools.h"
#include "support/fake_apps.h"
#include "support/fake_input.h"
#include "support/fake_screen.h"

namespace vesk::computer {

class ActionHarness : public ::testing::Test {
 protected:
  Output run(const Json& action) {
    using namespace std::chrono_literals;
    auto task = act(ctx, action);
    loop.advance(60s);
    EXPECT_TRUE(task.done());
    return task.result();
  }
  Output run(const char* json) { return run(*parse_json(json)); }

  ManualLoop loop;
  testing::FakeInput input{loop};
  testing::FakeScreen screen{loop};
  testing::FakeApps apps{loop};
  ToolState state{loop, screen, input, apps};
  ToolContext ctx{state, {}};
};

}  // namespace vesk::computer
