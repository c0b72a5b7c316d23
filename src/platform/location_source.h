#pragma once
// The desktop's location service and reverse geocoder as the location
// connector uses them.
#include <functional>
#include <optional>
#include <string>

#include "platform/calendar_store.h"

namespace vesk::platform {

struct LocationFix {
  double latitude = 0;   // degrees, as measured
  double longitude = 0;  // degrees, as measured
  double accuracy = -1;  // meters; negative when unknown
  Instant time;          // when it was measured
};

struct Place {
  std::optional<std::string> locality;
  std::optional<std::string> area;
  std::optional<std::string> country;
  std::optional<std::string> time_zone;
};

class LocationSource {
 public:
  virtual ~LocationSource() = default;

  // Where every outcome of request() goes: a fix, or nullopt when the
  // service failed or location is off. Reports arrive on the main thread,
  // never inside request(); one may arrive late, after its asker stopped
  // waiting.
  virtual void on_report(std::function<void(std::optional<LocationFix>)> report) = 0;

  // Asks for one position at city accuracy.
  virtual void request() = 0;
};

class Geocoder {
 public:
  virtual ~Geocoder() = default;

  // Names the place at the (unrounded) position. `done` runs once on the
  // main thread, after this call returns, with nullopt when nothing is found.
  virtual void reverse(double latitude, double longitude, std::function<void(std::optional<Place>)> done) = 0;
};

}  // namespace vesk::platform
