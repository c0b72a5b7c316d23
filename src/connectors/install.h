#pragma once
// Puts the local connectors into the shell: the calendar and location tools
// on the desktop's stores and the person's own answers. The computer-use
// handler routes "mac_calendar" and "mac_location" to them.
#include <memory>

#include "bridge/consent_store.h"
#include "bridge/host.h"
#include "connectors/local_calendar.h"
#include "connectors/local_location.h"
#include "platform/calendar_store.h"
#include "platform/consent_prompt.h"
#include "platform/location_source.h"

namespace vesk::connectors {

// The desktop's services the connectors read; they must outlive what
// install_connectors returns.
struct ConnectorPorts {
  platform::CalendarStore& calendar;
  platform::LocationSource& location;
  platform::Geocoder& geocoder;
  platform::ConsentPrompt& prompt;
  bridge::ConsentStore& consent;
};

class InstalledConnectors : public bridge::Installed {
 public:
  virtual LocalCalendar& calendar() = 0;
  virtual LocalLocation& location() = 0;
};

std::unique_ptr<InstalledConnectors> install_connectors(bridge::Host& host, ConnectorPorts ports,
                                                        WallClock clock = WallClock::system());

}  // namespace vesk::connectors
