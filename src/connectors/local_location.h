#pragma once
// "mac_location": where this computer is, coarsely (two decimals, at least
// 1000 m), when it was measured, and the place's names when they are known.
// Concurrent callers share one position request; each new caller extends the
// shared wait to 15 seconds after its own arrival.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/loop.h"
#include "base/task.h"
#include "bridge/consent_store.h"
#include "connectors/connector_result.h"
#include "connectors/local_calendar.h"
#include "platform/consent_prompt.h"
#include "platform/location_source.h"

namespace vesk::connectors {

class LocalLocation {
 public:
  static constexpr const char* kTool = "mac_location";
  static constexpr std::chrono::nanoseconds kTimeout{15'000'000'000};

  LocalLocation(EventLoop& loop, platform::LocationSource& source, platform::Geocoder& geocoder,
                bridge::ConsentStore& consent, platform::ConsentPrompt& prompt, WallClock clock = WallClock::system());
  ~LocalLocation();
  LocalLocation(const LocalLocation&) = delete;
  LocalLocation& operator=(const LocalLocation&) = delete;

  // "allowed", "denied" or "not-asked"; never asks.
  std::string state() const;

  // Queues `done` for the next change of the location answer, and asks the
  // person when they have not answered yet.
  void request(std::function<void()> done);

  // One tool call.
  Task<ConnectorResult> run();

  // The document of a fix and its place (coarsened).
  static Json document(const platform::LocationFix& fix, const std::optional<platform::Place>& place,
                       const std::string& zone);

 private:
  void deliver(std::optional<platform::LocationFix> fix);
  void answer_changed();

  EventLoop& loop_;
  platform::LocationSource& source_;
  platform::Geocoder& geocoder_;
  bridge::ConsentStore& consent_;
  platform::ConsentPrompt& prompt_;
  WallClock clock_;

  std::vector<std::function<void(std::optional<platform::LocationFix>)>> waiting_;
  long long round_ = 0;
  std::vector<std::function<void()>> access_done_;
  bool asking_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::connectors
