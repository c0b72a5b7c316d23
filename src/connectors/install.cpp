#include "connectors/install.h"

namespace vesk::connectors {

namespace {

class Installed final : public InstalledConnectors {
 public:
  Installed(bridge::Host& host, ConnectorPorts ports, WallClock clock)
      : calendar_(host.loop(), ports.calendar, ports.consent, ports.prompt, clock),
        location_(host.loop(), ports.location, ports.geocoder, ports.consent, ports.prompt, clock) {}

  LocalCalendar& calendar() override { return calendar_; }
  LocalLocation& location() override { return location_; }

 private:
  LocalCalendar calendar_;
  LocalLocation location_;
};

}  // namespace

std::unique_ptr<InstalledConnectors> install_connectors(bridge::Host& host, ConnectorPorts ports, WallClock clock) {
  return std::make_unique<Installed>(host, ports, std::move(clock));
}

}  // namespace vesk::connectors
