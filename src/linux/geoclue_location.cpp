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
        if (p->alive.expired()) return;
        auto fix = simple ? fix_of(simple.get()) : std::nullopt;
        if (*p->report) (*p->report)(fix);
      },
      pending);
}

}  // namespace vesk::linux_ui
