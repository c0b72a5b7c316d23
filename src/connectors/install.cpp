/*
 * Builds the calendar and location connectors on the given ports and keeps the calendar read-ahead
 * in step, rerunning the warmup check whenever a calendar connector is switched or the consent of
 * either calendar kind changes.
 */
#include "connectors/install.h"

#include "connectors/calendar_warmup.h"

namespace vesk::connectors {

namespace {

class Installed final : public InstalledConnectors {
 public:
  Installed(bridge::Host& host, ConnectorPorts ports, WallClock clock)
      : calendar_(host.loop(), ports.calendar, ports.consent, ports.prompt, clock),
        location_(host.loop(), ports.location, ports.geocoder, ports.consent, ports.prompt, clock),
        consent_(ports.consent),
        warmup_(host.loop(), host.settings(), ports.consent, ports.calendar) {
    calendar_.on_switched([this](CalendarKind) { warmup_.check(); });
    consent_.on_change([this](std::string_view what) {
      if (what == consent_name(CalendarKind::events) || what == consent_name(CalendarKind::reminders)) {
        warmup_.check();
      }
    });
  }
  // The consent observer captures this, and the consent store outlives this object, so it is
  // cleared here before it could call into a destroyed one.
  ~Installed() override { consent_.on_change(nullptr); }

  LocalCalendar& calendar() override { return calendar_; }
  LocalLocation& location() override { return location_; }

 private:
  LocalCalendar calendar_;
  LocalLocation location_;
  bridge::ConsentStore& consent_;
  CalendarWarmup warmup_;
};

}  // namespace

std::unique_ptr<InstalledConnectors> install_connectors(bridge::Host& host, ConnectorPorts ports, WallClock clock) {
  // ports holds only references, so taking it by value copies no service.
  return std::make_unique<Installed>(host, ports, std::move(clock));
}

}  // namespace vesk::connectors
