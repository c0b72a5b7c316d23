#include "linux/geoclue_location.h"

#include <geoclue.h>

#include "linux/gerror.h"
#include "linux/gobject_ptr.h"

namespace vesk::linux_ui {

namespace {

struct Pending {
  std::weak_ptr<bool> alive;
  GeoclueLocation* self;
  std::function<void(std::optional<platform::LocationFix>)>* report;
};

std::optional<platform::LocationFix> fix_of(GClueSimple* simple) {
  GClueLocation* location = gclue_simple_get_location(simple);
  if (!location) return std::nullopt;
  platform::LocationFix fix;
  fix.latitude = gclue_location_get_latitude(location);
  fix.longitude = gclue_location_get_longitude(location);
  fix.accuracy = gclue_location_get_accuracy(location);
  guint64 seconds = 0, micros = 0;
  if (GVariant* stamp = gclue_location_get_timestamp(location)) g_variant_get(stamp, "(tt)", &seconds, &micros);
  if (seconds == 0) {
    // A service that does not say when it measured: the fix is fresh.
    gint64 now = g_get_real_time();
    seconds = static_cast<guint64>(now / G_USEC_PER_SEC);
    micros = static_cast<guint64>(now % G_USEC_PER_SEC);
  }
  fix.time = platform::Instant{std::chrono::seconds{seconds} + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   std::chrono::microseconds{micros})};
  return fix;
}

// libgeoclue's GClueSimple starts a second location proxy on the client's
// LocationUpdated signal without holding a reference to itself; dropped
// while that is in flight, its callback reads freed memory and the process
// crashes. So its handlers are blocked first, and the object is let go
// only once any creation already started has long ended.
constexpr guint kReleaseAfterSeconds = 3;

void release_later(GObjectPtr<GClueSimple> simple) {
  if (GClueClient* client = gclue_simple_get_client(simple.get())) {
    g_signal_handlers_block_matched(client, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, simple.get());
  }
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kReleaseAfterSeconds, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, simple.release(),
      g_object_unref);
}

}  // namespace

GeoclueLocation::GeoclueLocation(std::string desktop_id) : desktop_id_(std::move(desktop_id)) {}

GeoclueLocation::~GeoclueLocation() = default;

void GeoclueLocation::on_report(std::function<void(std::optional<platform::LocationFix>)> report) {
  report_ = std::move(report);
}

void GeoclueLocation::request() {
  auto* pending = new Pending{alive_, this, &report_};
  // The answer comes on the main context, always after this call returns.
  // Without GeoClue, or with location off in the desktop, it is an error.
  gclue_simple_new(
      desktop_id_.c_str(), GCLUE_ACCURACY_LEVEL_CITY, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GErrorSlot error;
        GObjectPtr<GClueSimple> simple(gclue_simple_new_finish(result, error.out()));
        auto fix = simple && !p->alive.expired() ? fix_of(simple.get()) : std::nullopt;
        if (simple) release_later(std::move(simple));
        if (!p->alive.expired() && *p->report) (*p->report)(fix);
      },
      pending);
}

}  // namespace vesk::linux_ui
