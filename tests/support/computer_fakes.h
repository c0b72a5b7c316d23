#pragma once
// A host and the computer-use ports on fakes, for tests that install computer
// use as the app does: `install_computer_use(host, ports(), ...)`.
#include <gtest/gtest.h>

#include "computer/install.h"
#include "support/fake_apps.h"
#include "support/fake_computer_ui.h"
#include "support/fake_host.h"
#include "support/fake_input.h"
#include "support/fake_power.h"
#include "support/fake_screen.h"

namespace vesk::testing {

struct ComputerFakes : ::testing::Test {
  computer::ComputerPorts ports() { return {screen, input, apps, power, ui}; }

  FakeHost host;
  FakeScreen screen{host.loop_};
  FakeInput input{host.loop_};
  FakeApps apps{host.loop_};
  FakePower power{host.loop_};
  FakeComputerUi ui;
};

}  // namespace vesk::testing
