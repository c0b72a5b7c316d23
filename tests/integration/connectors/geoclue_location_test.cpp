// The location connector on GeoClue's D-Bus interface (a stand-in daemon on
// the private bus) and geocode-glib against a Nominatim server of the test's
// own on loopback.
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "bridge/consent_store.h"
#include "connectors/local_location.h"
#include "geoclue_fixture.h"
#include "linux/geoclue_location.h"
#include "linux/geocode_place.h"
#include "linux/glib_loop.h"
#include "linux/gobject_ptr.h"
#include "support/turn_until.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;

// Answers every reverse lookup with Berlin, and counts them.
class NominatimStub {
 public:
  // Serves on loopback at a port the system picks, and records its base URL in `url` for
  // GeocodePlaces.
  NominatimStub() : server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(
        server_.get(), "/reverse",
        +[](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
          // Counts each request; the concurrent test expects 2, one per caller.
          ++static_cast<NominatimStub*>(self)->lookups;
          static const char kBody[] =
              R"({"place_id":1,"osm_type":"relation","osm_id":62422,"lat":"52.5170365","lon":"13.3888599",)"
              R"("display_name":"Berlin, Deutschland","address":{"city":"Berlin","state":"Berlin",)"
              R"("country":"Deutschland","country_code":"de"}})";
          soup_server_message_set_status(msg, 200, nullptr);
          // SOUP_MEMORY_STATIC fits because kBody has static storage. The sizeof minus 1 leaves
          // out the terminating NUL.
          soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_STATIC, kBody, sizeof kBody - 1);
        },
        this, nullptr);
    GErrorSlot error;
    EXPECT_TRUE(soup_server_listen_local(server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out()));
    // With IPv4 only, the first listed URI is the loopback listener.
    GSList* uris = soup_server_get_uris(server_.get());
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    url = text;
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (url.ends_with('/')) url.pop_back();
  }
  std::string url;
  int lookups = 0;

 private:
  // The /reverse handler holds `this`, so the stub stays in place while the server runs.
  GObjectPtr<SoupServer> server_;
};

// Consent is granted in the constructor, so any prompt fails the test.
struct NoPrompt : platform::ConsentPrompt {
  void ask(platform::ConsentKind, std::function<void(bool)>) override { ADD_FAILURE() << "asked"; }
};

class GeoclueLocationTest : public ::testing::Test {
 protected:
  GeoclueLocationTest() {
    consent.set("location", true);
    GErrorSlot error;
    // main points the system bus address at the session bus, so the fixture's daemon sits on this
    // bus where the connector looks.
    bus = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    fixture = std::make_unique<testing::GeoclueFixture>(bus.get());
    // Fields are latitude, longitude, accuracy and seconds. Expected output: 5000.4 m becomes
    // 5000, 52.51667 becomes 52.52, and 09:00Z shows as 10:00+01:00 in Berlin or 18:00+09:00 in
    // Tokyo.
    fixture->fix = {52.51667, 13.38333, 5000.4, 1741078800};  // 2025-03-04T09:00:00Z
  }

  // Members are built in this order and destroyed in reverse. nominatim comes before places, which
  // reads its url, and location, built last from the others, is destroyed first.
  GlibLoop loop;
  NominatimStub nominatim;
  GObjectPtr<GDBusConnection> bus;
  std::unique_ptr<testing::GeoclueFixture> fixture;
  bridge::ConsentStore consent;
  NoPrompt prompt;
  GeoclueLocation source{"app.vesk.desktop"};
  GeocodePlaces places{loop, nominatim.url, "tests@vesk.invalid"};
  // The braced pair gives a clock and the zone name; the Tokyo test shows that measured_at's
  // offset follows this zone.
  connectors::LocalLocation location{
      loop,    source, places,
      consent, prompt, {[] { return platform::Instant{}; }, [] { return std::string("Europe/Berlin"); }}};
};

TEST_F(GeoclueLocationTest, ConcurrentCallersShareOneFixAndGetTheNamedPlace) {
  auto first = location.run();
  // Both runs start before either finishes, so they overlap.
  auto second = location.run();
  ASSERT_TRUE(turn_until([&] { return first.done() && second.done(); }, 30));
  // A single client start shows that both callers were served by one GeoClue request.
  EXPECT_EQ(fixture->starts, 1);
  EXPECT_EQ(fixture->last_desktop_id, "app.vesk.desktop");
  EXPECT_EQ(fixture->accuracy_level, 4u);  // GeoClue's city level
  EXPECT_EQ(first.result(), second.result());
  EXPECT_EQ(first.result().text,
            R"({"accuracy_meters":5000,"country":"Deutschland","latitude":52.52,"locality":"Berlin",)"
            R"("longitude":13.38,"measured_at":"2025-03-04T10:00:00+01:00","region":"Berlin",)"
            R"("time_zone":"Europe\/Berlin"})");
  EXPECT_EQ(nominatim.lookups, 2);  // each caller names its own place

  // Nothing is kept: the next call asks the service again.
  auto again = location.run();
  ASSERT_TRUE(turn_until([&] { return again.done(); }, 30));
  // A run that starts after the others finished starts a new client.
  EXPECT_EQ(fixture->starts, 2);
}

// Asks in quick succession, as a busy assistant does. libgeoclue's helper
// object, dropped at once, used to read freed memory (a GObject warning,
// then a crash); any warning or critical ends this test's process.
TEST_F(GeoclueLocationTest, ManyRequestsInARowEachGetTheirFix) {
  // The previous fatal mask is returned and is restored at the end.
  const GLogLevelFlags before = g_log_set_always_fatal(
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
  GeoclueLocation raw("app.vesk.desktop");
  int fixes = 0;
  raw.on_report([&](std::optional<platform::LocationFix> fix) { fixes += fix ? 1 : 0; });
  // Each request waits for its own report, so `fixes` equals i exactly.
  for (int i = 1; i <= 40; ++i) {
    raw.request();
    ASSERT_TRUE(turn_until([&] { return fixes == i; }, 10)) << "request " << i;
  }
  // The helpers are let go a few seconds later; that must be quiet too.
  bool later = false;
  g_timeout_add_seconds(
      4, [](gpointer flag) -> gboolean { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &later);
  ASSERT_TRUE(turn_until([&] { return later; }, 10));
  g_log_set_always_fatal(before);
}

TEST_F(GeoclueLocationTest, LocationOffInTheDesktopFailsAtOnce) {
  // GetClient is refused, so the run fails without a fix.
  fixture->refuse = true;
  auto run = location.run();
  ASSERT_TRUE(turn_until([&] { return run.done(); }, 10)) << "well inside the 15 s wait";
  EXPECT_EQ(run.result().text, R"({"error":"macOS could not find this Mac's location right now.","ok":false})");
}

TEST_F(GeoclueLocationTest, WithoutGeoclueItFailsAtOnce) {
  // With the fixture destroyed, no GeoClue service is on the bus.
  fixture.reset();
  auto run = location.run();
  ASSERT_TRUE(turn_until([&] { return run.done(); }, 10));
  EXPECT_EQ(run.result().text, R"({"error":"macOS could not find this Mac's location right now.","ok":false})");
}

TEST_F(GeoclueLocationTest, AGeocoderThatFindsNothingLeavesThePlaceOut) {
  // An empty base URL and address: no place is found, so country, locality and region are missing
  // from the result.
  GeocodePlaces nowhere{loop, "", ""};
  connectors::LocalLocation l{loop,    source,
                              nowhere, consent,
                              prompt,  {[] { return platform::Instant{}; }, [] { return std::string("Asia/Tokyo"); }}};
  auto run = l.run();
  ASSERT_TRUE(turn_until([&] { return run.done(); }, 30));
  EXPECT_EQ(run.result().text, R"({"accuracy_meters":5000,"latitude":52.52,"longitude":13.38,)"
                               R"("measured_at":"2025-03-04T18:00:00+09:00","time_zone":"Asia\/Tokyo"})");
}

}  // namespace
}  // namespace vesk::linux_ui
