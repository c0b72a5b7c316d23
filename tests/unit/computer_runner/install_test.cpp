#include "computer/install.h"

#include <gtest/gtest.h>

#include "bridge/settings.h"
#include "computer/computer.h"
#include "support/fake_apps.h"
#include "support/fake_computer_ui.h"
#include "support/fake_host.h"
#include "support/fake_input.h"
#include "support/fake_power.h"
#include "support/fake_screen.h"

namespace vesk::computer {
namespace {

struct Installed : ::testing::Test {
  Installed() {
    screen.auto_answer = platform::Capture{.pixels = testing::solid_pixels(1280, 800, 0x336699)};
    installed = install_computer_use(host, {screen, input, apps, power, ui}, "app.vesk.desktop.desktop");
  }
  testing::FakeHost host;
  testing::FakeScreen screen{host.loop_};
  testing::FakeInput input{host.loop_};
  testing::FakeApps apps{host.loop_};
  testing::FakePower power{host.loop_};
  testing::FakeComputerUi ui;
  std::unique_ptr<InstalledComputer> installed;
};

TEST_F(Installed, TheHandlerAnswersOnTheHostsRouterWithTheHostsTexts) {
  auto off = host.post("veskComputer", Json{{"operation", "run"}, {"tool", "mac_screenshot"}, {"input", "{}"}},
                       &host.workspace);
  host.loop_.run_until_idle();
  EXPECT_EQ(off->error, "L:Computer use is off on this Mac.");

  host.settings_.set(bridge::keys::kComputerEnabled, true);
  auto ran = host.post("veskComputer", Json{{"operation", "run"}, {"tool", "mac_screenshot"}, {"input", "{}"}},
                       &host.workspace);
  host.loop_.run_until_idle();
  ASSERT_TRUE(ran->value.has_value()) << ran->error.value_or("");
  EXPECT_EQ((*ran->value)["ok"], Json(true));
  EXPECT_FALSE((*ran->value)["image"].get<std::string>().empty());
}

TEST_F(Installed, AToolAddedToTheInstalledHostIsRunFromThePage) {
  host.settings_.set(bridge::keys::kComputerEnabled, true);
  installed->computer().add_tool("mac_extra", [](const ToolContext&, Json) -> Task<Output> {
    co_return Output{.ok = true, .text = R"({"ok":true})", .image = std::nullopt};
  });
  auto ran =
      host.post("veskComputer", Json{{"operation", "run"}, {"tool", "mac_extra"}, {"input", "{}"}}, &host.workspace);
  host.loop_.run_until_idle();
  ASSERT_TRUE(ran->value.has_value()) << ran->error.value_or("");
  EXPECT_EQ((*ran->value)["text"], Json(R"({"ok":true})"));
}

}  // namespace
}  // namespace vesk::computer
