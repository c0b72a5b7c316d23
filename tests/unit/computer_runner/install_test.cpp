/*
 * Tests install_computer_use against the shared fakes, reaching it only through the handler it
 * registers on the host's "veskComputer" route. A run is refused until the enabled setting is
 * true; after that it runs built-in tools and tools added later, and a status operation reports
 * the display route. Each post is followed by run_until_idle before its reply is read.
 */
#include "computer/install.h"

#include <gtest/gtest.h>

#include "bridge/settings.h"
#include "computer/computer.h"
#include "support/computer_fakes.h"

namespace vesk::computer {
namespace {

struct Installed : testing::ComputerFakes {
  Installed() {
    // The screen answers every capture with a solid 1280 x 800 image, so a screenshot run can
    // finish inside run_until_idle.
    screen.auto_answer = platform::Capture{.pixels = testing::solid_pixels(1280, 800, 0x336699)};
    installed = install_computer_use(host, ports(), "app.vesk.desktop.desktop");
  }
  std::unique_ptr<InstalledComputer> installed;
};

TEST_F(Installed, TheHandlerAnswersOnTheHostsRouterWithTheHostsTexts) {
  auto off = host.post("veskComputer", Json{{"operation", "run"}, {"tool", "mac_screenshot"}, {"input", "{}"}},
                       &host.workspace);
  host.loop_.run_until_idle();
  // The enabled key has not been set yet, so the request fails with this error text rather than
  // returning a tool result.
  EXPECT_EQ(off->error, "L:Computer use is off on this Mac.");

  host.settings_.set(bridge::keys::kComputerEnabled, true);
  auto ran = host.post("veskComputer", Json{{"operation", "run"}, {"tool", "mac_screenshot"}, {"input", "{}"}},
                       &host.workspace);
  host.loop_.run_until_idle();
  // The streamed error text shows why the run failed if no value came back.
  ASSERT_TRUE(ran->value.has_value()) << ran->error.value_or("");
  EXPECT_EQ((*ran->value)["ok"], Json(true));
  EXPECT_FALSE((*ran->value)["image"].get<std::string>().empty());
}

TEST_F(Installed, AToolAddedToTheInstalledHostIsRunFromThePage) {
  host.settings_.set(bridge::keys::kComputerEnabled, true);
  // The tool is added after installation through installed->computer(), so the page's request must
  // reach tools registered on that same Computer.
  installed->computer().add_tool("mac_extra", [](const ToolContext&, Json) -> Task<Output> {
    co_return Output{.ok = true, .text = R"({"ok":true})", .image = std::nullopt};
  });
  auto ran =
      host.post("veskComputer", Json{{"operation", "run"}, {"tool", "mac_extra"}, {"input", "{}"}}, &host.workspace);
  host.loop_.run_until_idle();
  ASSERT_TRUE(ran->value.has_value()) << ran->error.value_or("");
  // The tool's text comes back as a plain string under "text"; it is not parsed into JSON.
  EXPECT_EQ((*ran->value)["text"], Json(R"({"ok":true})"));
}

TEST_F(Installed, TheStateNamesTheRouteThePortsGoThrough) {
  auto ports_of_gnome = ports();
  ports_of_gnome.route = platform::DisplayRoute::gnome;
  // The first installation is released before a second one is made on the same host with the GNOME
  // route.
  installed.reset();
  installed = install_computer_use(host, ports_of_gnome, "app.vesk.desktop.desktop");
  auto state = host.post("veskComputer", Json{{"operation", "status"}}, &host.workspace);
  host.loop_.run_until_idle();
  ASSERT_TRUE(state->value.has_value()) << state->error.value_or("");
  // The route enum value is reported as its lowercase name.
  EXPECT_EQ((*state->value)["route"], Json("gnome"));
}

}  // namespace
}  // namespace vesk::computer
