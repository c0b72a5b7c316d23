#pragma once
// The connectors and computer use installed together on fakes, as the app
// installs them: the connector operations reach the calendar and location
// through the "veskComputer" handler.
#include <gtest/gtest.h>

#include <memory>

#include "bridge/consent_queue.h"
#include "bridge/settings.h"
#include "computer/install.h"
#include "connectors/install.h"
#include "fakes.h"
#include "support/computer_fakes.h"

namespace vesk::connectors {

struct InstalledFixture : vesk::testing::ComputerFakes {
  void install() {
    connectors = install_connectors(host, {store, source, geocoder, questions, consent}, testing::fixed_clock());
    computer = computer::install_computer_use(host, ports(), "app.vesk.desktop.desktop",
                                              {&connectors->calendar(), &connectors->location()});
  }

  testing::FakeCalendarStore store{host.loop_};
  testing::FakeLocationSource source{host.loop_};
  testing::FakeGeocoder geocoder{host.loop_};
  testing::FakeConsentPrompt prompt{host.loop_};
  bridge::ConsentStore consent;
  // As in the app: every question goes through the one queue.
  bridge::ConsentQueue questions{host.loop_, consent, prompt};
  std::unique_ptr<InstalledConnectors> connectors;
  std::unique_ptr<computer::InstalledComputer> computer;
};

}  // namespace vesk::connectors
