// "mac_location": time from request to reply against GeoClue's D-Bus
// interface (the test suite's stand-in daemon on the session's private bus,
// which answers with a known fix at once), beside the fix's own latency (the
// same request made straight through the GeoClue adapter). Reply times are
// given without place names and with them from a reverse geocoder of our own
// on loopback. Run inside scripts/session.sh. Prints figures.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bridge/consent_store.h"
#include "connectors/local_location.h"
#include "integration/connectors/geoclue_fixture.h"
#include "linux/geoclue_location.h"
#include "linux/geocode_place.h"
#include "linux/gerror.h"
#include "linux/glib_loop.h"
#include "linux/gobject_ptr.h"

using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 30;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void turn_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// A reverse geocoder on loopback that names every place Berlin.
class Nominatim {
 public:
  Nominatim() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(
        server_.get(), "/reverse",
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
          static const char kBody[] =
              R"({"place_id":1,"lat":"52.5170365","lon":"13.3888599","display_name":"Berlin, Deutschland",)"
              R"("address":{"city":"Berlin","state":"Berlin","country":"Deutschland","country_code":"de"}})";
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_STATIC, kBody, sizeof kBody - 1);
        },
        nullptr, nullptr);
    soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_.get());
    if (!uris) return;
    linux_ui::GCharPtr text(g_uri_to_string(static_cast<GUri*>(uris->data)));
    url = text.get();
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (url.ends_with('/')) url.pop_back();
  }
  std::string url;

 private:
  linux_ui::GObjectPtr<SoupServer> server_;
};

struct NoPrompt : platform::ConsentPrompt {
  void ask(platform::ConsentKind, std::function<void(bool)> done) override { done(false); }
};

struct Figures {
  std::vector<double> ms;
  void print(const char* what) {
    std::ranges::sort(ms);
    std::printf("  %-44s median %6.2f ms, min %6.2f, max %6.2f (%zu rounds)\n", what, ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
  }
};

}  // namespace

int main() {
  linux_ui::GlibLoop loop;
  linux_ui::GErrorSlot error;
  linux_ui::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    std::fprintf(stderr, "location_bench: no session bus (run inside scripts/session.sh)\n");
    return 1;
  }
  // GeoClue lives on the system bus; the session's private bus stands in.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", g_getenv("DBUS_SESSION_BUS_ADDRESS"), TRUE);
  testing::GeoclueFixture geoclue(bus.get());
  geoclue.fix = {52.51667, 13.38333, 5000.4, 1741078800};
  Nominatim nominatim;

  bridge::ConsentStore consent;
  consent.set("location", true);
  NoPrompt prompt;
  const connectors::WallClock clock{[] { return platform::Instant{}; }, [] { return std::string("Europe/Berlin"); }};

  std::printf("mac_location against the GeoClue stand-in on the private bus\n");
  // The fix's own latency: the adapter's request to its report.
  {
    linux_ui::GeoclueLocation raw("app.vesk.desktop");
    bool got = false;
    raw.on_report([&](std::optional<platform::LocationFix>) { got = true; });
    Figures f;
    for (int i = 0; i < kRounds; ++i) {
      got = false;
      auto start = Clock::now();
      raw.request();
      turn_until([&] { return got; });
      f.ms.push_back(ms_since(start));
    }
    f.print("fix latency (adapter request to report):");
  }
  for (const bool named : {false, true}) {
    linux_ui::GeoclueLocation source("app.vesk.desktop");
    linux_ui::GeocodePlaces places(loop, named ? nominatim.url : "", "bench@vesk.invalid");
    connectors::LocalLocation location(loop, source, places, consent, prompt, clock);
    Figures one, shared;
    for (int i = 0; i < kRounds; ++i) {
      auto start = Clock::now();
      auto run = location.run();
      turn_until([&] { return run.done(); });
      one.ms.push_back(ms_since(start));
      // Three callers at once share one request.
      start = Clock::now();
      auto a = location.run();
      auto b = location.run();
      auto c = location.run();
      turn_until([&] { return a.done() && b.done() && c.done(); });
      shared.ms.push_back(ms_since(start));
    }
    one.print(named ? "request to reply, with place names:" : "request to reply, without place names:");
    shared.print(named ? "three callers at once, with place names:" : "three callers at once, without names:");
  }
  return 0;
}
