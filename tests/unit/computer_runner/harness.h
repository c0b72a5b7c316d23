#pragma once
// One Computer on a virtual clock and an in-memory desktop: a 1280 x 800
// display that answers captures at once, input that records, apps, an idle
// inhibitor and the choosers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/manual_loop.h"
#include "computer/computer.h"
#include "support/fake_apps.h"
#include "support/fake_computer_ui.h"
#include "support/fake_input.h"
#include "support/fake_power.h"
#include "support/fake_screen.h"

namespace vesk::computer {

inline const platform::RunningApp kEditor{.pid = 100, .id = "org.gnome.TextEditor.desktop", .name = "Text Editor"};
inline const platform::RunningApp kTerminal{.pid = 200, .id = "org.gnome.Terminal.desktop", .name = "Terminal"};
inline const platform::RunningApp kVesk{.pid = 4242, .id = "app.vesk.desktop.desktop", .name = "Vesk"};

struct Desktop {
  Desktop() {
    apps.pid = kVesk.pid;
    apps.apps = {kEditor, kTerminal, kVesk};
    apps.front = kEditor;
    screen.auto_answer = platform::Capture{.pixels = testing::solid_pixels(1280, 800, 0x336699)};
  }

  ManualLoop loop;
  testing::FakeScreen screen{loop};
  testing::FakeInput input{loop};
  testing::FakeApps apps{loop};
  testing::FakePower power{loop};
  testing::FakeComputerUi ui;
};

inline std::string failure_text(std::string_view message) {
  return R"({"error":")" + std::string(message) + R"(","ok":false})";
}

// Starts a run under `settings`.
inline Task<Output> start(Computer& computer, const std::string& tool, const char* input = "{}",
                          RunSettings settings = {}) {
  return computer.run(tool, *parse_json(input), std::move(settings));
}

}  // namespace vesk::computer
