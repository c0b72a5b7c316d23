/*
 * Turns a position into town, state and country names by a reverse lookup through geocode-glib
 * against a Nominatim server. Each call allocates a Pending holding the caller's callback, a
 * cancellable and a timeout. The timeout only cancels the lookup, and the resolve callback alone
 * reports and frees the Pending, so `done` runs once either way. With no service named, `done`
 * gets no place on a later loop turn.
 */
#include "linux/geocode_place.h"

#include <geocode-glib/geocode-glib.h>

#include "linux/gerror.h"
#include "linux/gobject_ptr.h"

namespace vesk::linux_ui {

namespace {

// A service that never answers must not hold the tool's reply: after this
// the position simply has no names.
constexpr guint kPatienceSeconds = 10;

// Lives from reverse() until the resolve callback deletes it; `timer` is zero once the timeout has
// fired.
struct Pending {
  std::function<void(std::optional<platform::Place>)> done;
  GObjectPtr<GCancellable> cancellable;
  guint timer = 0;
};

// A null or empty name counts as no name.
std::optional<std::string> text_of(const char* s) {
  if (!s || !*s) return std::nullopt;
  return std::string(s);
}

}  // namespace

GeocodePlaces::GeocodePlaces(EventLoop& loop, std::string service, std::string contact)
    : loop_(loop), service_(std::move(service)), contact_(std::move(contact)) {}

void GeocodePlaces::reverse(double latitude, double longitude,
                            std::function<void(std::optional<platform::Place>)> done) {
  if (service_.empty()) {
    // Posted rather than called, so `done` runs after reverse() returns, as on the asynchronous
    // path.
    loop_.post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  GObjectPtr<GeocodeLocation> location(geocode_location_new(latitude, longitude, GEOCODE_LOCATION_ACCURACY_CITY));
  GObjectPtr<GeocodeReverse> reverse(geocode_reverse_new_for_location(location.get()));
  GObjectPtr<GeocodeNominatim> backend(geocode_nominatim_new(service_.c_str(), contact_.c_str()));
  geocode_reverse_set_backend(reverse.get(), GEOCODE_BACKEND(backend.get()));

  auto* pending = new Pending{std::move(done), GObjectPtr<GCancellable>(g_cancellable_new()), 0};
  pending->timer = g_timeout_add_seconds(
      kPatienceSeconds,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        // Cleared so the resolve callback does not remove a source that has already ended.
        p->timer = 0;
        // The lookup then finishes with an error, which reaches `done` as no place.
        g_cancellable_cancel(p->cancellable.get());
        return G_SOURCE_REMOVE;
      },
      pending);
  geocode_reverse_resolve_async(
      reverse.get(), pending->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        if (p->timer) g_source_remove(p->timer);
        GErrorSlot error;
        GObjectPtr<GeocodePlace> place(geocode_reverse_resolve_finish(GEOCODE_REVERSE(source), result, error.out()));
        // Failure, cancellation and timeout all end here.
        if (!place) return p->done(std::nullopt);
        platform::Place named;
        named.locality = text_of(geocode_place_get_town(place.get()));
        named.area = text_of(geocode_place_get_state(place.get()));
        named.country = text_of(geocode_place_get_country(place.get()));
        p->done(std::move(named));
      },
      pending);
}

}  // namespace vesk::linux_ui
