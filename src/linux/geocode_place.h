#pragma once
// Place names for a position through geocode-glib, against the reverse
// geocoding service the bundle names (a Nominatim server).
#include <memory>
#include <string>

#include "base/loop.h"
#include "platform/location_source.h"

namespace vesk::linux_ui {

class GeocodePlaces final : public platform::Geocoder {
 public:
  // An empty `service` names nothing: every position then has no place.
  GeocodePlaces(EventLoop& loop, std::string service, std::string contact);

  void reverse(double latitude, double longitude, std::function<void(std::optional<platform::Place>)> done) override;

 private:
  EventLoop& loop_;
  std::string service_;
  std::string contact_;
};

}  // namespace vesk::linux_ui
