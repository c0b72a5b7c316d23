#pragma once
// The location service on GeoClue 2, asked for city accuracy under the app's
// desktop-entry id. Each request starts a client, takes its first fix and
// stops it again: nothing keeps the position service running between asks.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/loop.h"
#include "platform/location_source.h"

namespace vesk::linux_ui {

class GeoclueLocation final : public platform::LocationSource {
 public:
  // `desktop_id` without ".desktop", as GeoClue's agent shows it.
  explicit GeoclueLocation(std::string desktop_id);
  ~GeoclueLocation() override;

  void on_report(std::function<void(std::optional<platform::LocationFix>)> report) override;
  void request() override;

 private:
  std::string desktop_id_;
  std::function<void(std::optional<platform::LocationFix>)> report_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::linux_ui
