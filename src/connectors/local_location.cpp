/*
 * Answers mac_location calls and the location consent request. run waits on a fix that concurrent
 * callers share: the first waiter starts the source's request, each run schedules its own timeout,
 * and deliver, reached from the source's report or a timeout, resumes every waiter and bumps
 * round_ so that older timeouts do nothing. A fix is then reverse-geocoded and written, coarsened,
 * by document. The weak copies of alive_ held by callbacks make any that run after destruction do
 * nothing.
 */
#include "connectors/local_location.h"

#include <algorithm>
#include <cmath>

#include "connectors/calendar_dates.h"

namespace vesk::connectors {

namespace {

constexpr const char* kNotAllowed = "Vesk is not allowed to use Location Services on this Mac.";
constexpr const char* kNoFix = "macOS could not find this Mac's location right now.";
constexpr const char* kConsentName = "location";
constexpr double kMinAccuracy = 1000;

// Two decimals, halves away from zero (std::round's rule).
double coarse(double degrees) { return std::round(degrees * 100) / 100; }

}  // namespace

LocalLocation::LocalLocation(EventLoop& loop, platform::LocationSource& source, platform::Geocoder& geocoder,
                             bridge::ConsentStore& consent, platform::ConsentPrompt& prompt, WallClock clock)
    : loop_(loop), source_(source), geocoder_(geocoder), consent_(consent), prompt_(prompt), clock_(std::move(clock)) {
  // Checking the weak flag turns a report arriving after destruction into a no-op.
  source_.on_report([this, alive = std::weak_ptr<bool>(alive_)](std::optional<platform::LocationFix> fix) {
    if (!alive.expired()) deliver(std::move(fix));
  });
}

LocalLocation::~LocalLocation() = default;

std::string LocalLocation::state() const { return consent_.state(kConsentName); }

void LocalLocation::request(std::function<void()> done) {
  // done is queued in every case, so answer_changed runs every caller's callback, including those
  // queued while a dialog was open.
  access_done_.push_back(std::move(done));
  if (state() != bridge::ConsentStore::kNotAsked) {
    // Nothing for the person to answer: the answer as it stands is the news.
    loop_.post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) answer_changed();
    });
    return;
  }
  if (asking_) return;  // one dialog at a time; its answer serves every caller
  asking_ = true;
  prompt_.ask(platform::ConsentKind::location, [this, alive = std::weak_ptr<bool>(alive_)](bool allowed) {
    // asking_ is cleared and the answer stored before the callbacks run, so a callback calling
    // request again sees the new state and posts instead of asking.
    if (alive.expired()) return;
    asking_ = false;
    consent_.set(kConsentName, allowed);
    answer_changed();
  });
}

void LocalLocation::answer_changed() {
  // Swapped out before the loop, so a callback that calls request queues for the next change, not
  // this one.
  auto callbacks = std::exchange(access_done_, {});
  for (auto& done : callbacks) done();
}

Task<ConnectorResult> LocalLocation::run() {
  if (state() != bridge::ConsentStore::kAllowed) co_return connector_failure(kNotAllowed);
  // Each run takes a fresh generation, so only the newest run's timeout can still fire; that is
  // how a later caller pushes the shared deadline out.
  const long long generation = ++round_;

  auto fix = co_await callback<std::optional<platform::LocationFix>>([this, generation](auto done) {
    waiting_.push_back(std::move(done));
    // Only the first waiter starts a position request; later ones join it.
    if (waiting_.size() == 1) source_.request();
    loop_.schedule(kTimeout, [this, generation, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired() && round_ == generation) deliver(std::nullopt);
    });
  });
  // A timeout delivers nullopt, which every waiter answers with kNoFix.
  if (!fix) co_return connector_failure(kNoFix);

  auto place = co_await callback<std::optional<platform::Place>>(
      [this, &fix](auto done) { geocoder_.reverse(fix->latitude, fix->longitude, std::move(done)); });
  co_return connector_result(true, document(*fix, place, clock_.time_zone()));
}

void LocalLocation::deliver(std::optional<platform::LocationFix> fix) {
  // Bumping round_ makes every timeout pending for this round stale.
  ++round_;
  // Detached first: a caller resumed here may start the next request at once.
  auto callers = std::exchange(waiting_, {});
  for (auto& resume : callers) resume(fix);
}

Json LocalLocation::document(const platform::LocationFix& fix, const std::optional<platform::Place>& place,
                             const std::string& zone) {
  // An invalid (negative) accuracy reads as the floor; the cap only keeps
  // the conversion defined.
  double accuracy = std::round(fix.accuracy);
  // Examples: 65 m and -1 both become 1000 and 1234.6 becomes 1235; NaN fails the comparison and
  // also becomes 1000.
  if (!(accuracy > kMinAccuracy)) accuracy = kMinAccuracy;
  accuracy = std::min(accuracy, 1e15);
  Json doc = {{"latitude", coarse(fix.latitude)},
              {"longitude", coarse(fix.longitude)},
              {"accuracy_meters", static_cast<long long>(accuracy)},
              {"measured_at", stamp(fix.time, zone)},
              {"time_zone", place && place->time_zone ? *place->time_zone : zone}};
  if (place && place->locality) doc["locality"] = *place->locality;
  if (place && place->area) doc["region"] = *place->area;
  if (place && place->country) doc["country"] = *place->country;
  return doc;
}

}  // namespace vesk::connectors
