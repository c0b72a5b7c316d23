// "mac_calendar" over Evolution Data Server with 10,000 events in the store
// (300 of them weekly series): time from request to reply over a 92-day
// range, and the longest the main loop went without a turn meanwhile.
// Run inside scripts/session.sh, which starts the store. Prints figures.
#include <gio/gio.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "bridge/consent_store.h"
#include "connectors/local_calendar.h"
#include "linux/eds_calendar.h"
#include "linux/gerror.h"
#include "linux/glib_loop.h"
#include "linux/gobject_ptr.h"

using namespace vesk;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Together with kSeries this gives the 10,000 events; the last 300 indices, from kSingle on, are
// the ones given a weekly rule.
constexpr int kSingle = 9700;
constexpr int kSeries = 300;

// Pads to two digits for the iCalendar date fields, so 7 gives "07" and 12 stays "12".
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// 2025-01-01 plus `minutes`, as an iCalendar UTC time.
std::string ical_time(long minutes) {
  // gmtime_r splits the time into UTC fields, so the text does not depend on the machine's zone;
  // 45 minutes gives 20250101T004500Z.
  std::time_t t = 1735689600 + minutes * 60;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return std::to_string(tm.tm_year + 1900) + two(tm.tm_mon + 1) + two(tm.tm_mday) + "T" + two(tm.tm_hour) +
         two(tm.tm_min) + "00Z";
}

std::string calendar_text() {
  std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Vesk bench//EN\r\n";
  // The range is 132,480 minutes. Each start is the index times 7919, wrapped into that range,
  // which scatters the events over the whole period. For example, i = 1 starts at minute 7919,
  // which is 2025-01-06T11:59Z.
  const long span = 92L * 24 * 60;
  for (int i = 0; i < kSingle + kSeries; ++i) {
    long start = (static_cast<long>(i) * 7919) % span;
    ics += "BEGIN:VEVENT\r\nUID:bench-" + std::to_string(i) + "@vesk.test\r\nDTSTAMP:20250101T000000Z\r\n";
    ics += "DTSTART:" + ical_time(start) + "\r\nDTEND:" + ical_time(start + 45) + "\r\n";
    ics += "SUMMARY:Bench event " + std::to_string(i) + "\r\nLOCATION:Room " + std::to_string(i % 40) + "\r\n";
    // Each series has 14 weekly occurrences from its start, so the store must expand these rather
    // than hand back one row each.
    if (i >= kSingle) ics += "RRULE:FREQ=WEEKLY;COUNT=14\r\n";
    ics += "END:VEVENT\r\n";
  }
  // Every line ends in CRLF, as iCalendar lines do.
  return ics + "END:VCALENDAR\r\n";
}

constexpr const char* kSourceUid = "vesk-bench-calendar";

// Writes the calendar file, then registers a source with the same uid in the session's registry.
// It returns false if the registry cannot be reached or the commit fails, and main reads either as
// the store not running.
bool add_source() {
  const char* uid = kSourceUid;
  // The source uid names the directory, so the file written here and the source committed below
  // share one uid.
  const fs::path file = fs::path(g_get_user_data_dir()) / "evolution" / "calendar" / uid / "calendar.ics";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << calendar_text();
  linux_ui::GErrorSlot error;
  linux_ui::GObjectPtr<ESourceRegistry> registry(e_source_registry_new_sync(nullptr, error.out()));
  if (!registry) return false;
  linux_ui::GObjectPtr<ESource> source(e_source_new_with_uid(uid, nullptr, error.out()));
  e_source_set_display_name(source.get(), "Bench");
  e_source_set_parent(source.get(), "local-stub");
  e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_CALENDAR)),
                                    "local");
  return e_source_registry_commit_source_sync(registry.get(), source.get(), nullptr, error.out());
}

// The calling thread's processor time in milliseconds, read on each tick so that a gap can be
// split into work and waiting.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Refuses any consent prompt; with "events" granted ahead, the runs here are not held up by a
// prompt.
struct NoPrompt : platform::ConsentPrompt {
  void ask(platform::ConsentKind, std::function<void(bool)> done) override { done(false); }
};

}  // namespace

int main() {
  if (!add_source()) {
    std::fprintf(stderr, "calendar_bench: the calendar store is not running (run inside scripts/session.sh)\n");
    return 1;
  }
  linux_ui::GlibLoop loop;
  bridge::ConsentStore consent;
  consent.set("events", true);
  NoPrompt prompt;

  // A 1 ms ticker: the longest gap between its turns is how long the main
  // loop was kept from turning.
  // Beside it, the main thread's own processor time in that longest gap:
  // near the gap, the loop was busy with work of its own; near zero, it was
  // waiting (for a processor the other threads held, or in the kernel).
  struct Ticker {
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    double last_cpu = thread_cpu_ms();
    double longest_cpu = 0;
    // Called before each measured step so that a long gap from an earlier step is not reported
    // again.
    void reset() {
      last = Clock::now();
      longest = {};
      last_cpu = thread_cpu_ms();
      longest_cpu = 0;
    }
    double longest_ms() const { return std::chrono::duration<double, std::milli>(longest).count(); }
  } ticker;
  // Fires about every millisecond on the default context. Each turn compares the time since the
  // previous turn with the longest so far.
  guint tick = g_timeout_add(
      1,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Ticker*>(data);
        auto now = Clock::now();
        const double cpu = thread_cpu_ms();
        // Ticks at 0, 1 and 2 ms, then one at 40 ms, leave longest at 38 ms, with longest_cpu
        // holding the processor time spent in those same 38 ms.
        if (now - t->last > t->longest) {
          t->longest = now - t->last;
          t->longest_cpu = cpu - t->last_cpu;
        }
        t->last = now;
        t->last_cpu = cpu;
        return G_SOURCE_CONTINUE;
      },
      &ticker);

  // The range runs from January 1 up to April 3, which is 92 days and so covers the whole span the
  // events were spread over.
  const auto input = *parse_json(R"({"kind":"events","from":"2025-01-01T00:00:00Z","to":"2025-04-03T00:00:00Z",)"
                                 R"("limit":200})");
  // Resets the ticker and starts the run, then turns the default context until it finishes. The
  // ticker keeps firing throughout, so the stall figure covers the whole request.
  auto ask = [&](connectors::LocalCalendar& calendar, const std::string& label) {
    ticker.reset();
    auto begin = Clock::now();
    auto run = calendar.run(input);
    while (!run.done()) g_main_context_iteration(nullptr, TRUE);
    auto took = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    // If the reply is not JSON or has no "total", the first 80 characters of the raw text are
    // printed in its place.
    auto doc = parse_json(run.result().text);
    std::printf(
        "  %s: %.1f ms request to reply, total %s, longest main-loop stall %.1f ms (%.1f ms of it the loop at work)\n",
        label.c_str(), took,
        doc && doc->contains("total") ? (*doc)["total"].dump().c_str() : run.result().text.substr(0, 80).c_str(),
        ticker.longest_ms(), ticker.longest_cpu);
  };

  std::printf("mac_calendar, %d events (%d weekly series of 14), 92-day range, limit 200\n", kSingle + kSeries,
              kSeries);
  {
    linux_ui::EdsCalendarStore store(loop);
    connectors::LocalCalendar calendar(loop, store, consent, prompt);
    // All six rounds share one store and one connector; only round 1 pays for loading and opening.
    for (int round = 1; round <= 6; ++round) {
      ask(calendar, "round " + std::to_string(round) +
                        (round == 1 ? " (first question cold: the service loads the file, the app opens it)" : ""));
    }
  }
  // As after a relaunch: a new store in the app, the service still up.
  {
    // A fresh store and connector while the service keeps its loaded calendar, so the cold cost
    // left is the app side only.
    linux_ui::EdsCalendarStore store(loop);
    connectors::LocalCalendar calendar(loop, store, consent, prompt);
    ask(calendar, "first question cold after a relaunch (service already up)");
  }
  // As the app does after launch: read ahead, then the person asks.
  {
    linux_ui::EdsCalendarStore store(loop);
    connectors::LocalCalendar calendar(loop, store, consent, prompt);
    ticker.reset();
    bool prepared = false;
    auto begin = Clock::now();
    store.prepare_then(true, false, [&] { prepared = true; });
    while (!prepared) g_main_context_iteration(nullptr, TRUE);
    std::printf(
        "  reading ahead after a relaunch: %.1f ms in the background, longest main-loop stall %.1f ms (%.1f ms of it "
        "the loop at work)\n",
        std::chrono::duration<double, std::milli>(Clock::now() - begin).count(), ticker.longest_ms(),
        ticker.longest_cpu);
    ask(calendar, "first question after reading ahead");
    ask(calendar, "second question after reading ahead");

    // Another program adds an event; the store reads the calendar again in
    // the background before the person asks.
    linux_ui::GErrorSlot error;
    linux_ui::GObjectPtr<ESourceRegistry> registry(e_source_registry_new_sync(nullptr, error.out()));
    // Each step is null if the one before failed. A null client then ends in the error path below
    // instead of a call on null.
    linux_ui::GObjectPtr<ESource> source(registry ? e_source_registry_ref_source(registry.get(), kSourceUid) : nullptr);
    linux_ui::GObjectPtr<ECalClient> other(
        source ? E_CAL_CLIENT(e_cal_client_connect_sync(source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                        static_cast<guint32>(-1), nullptr, error.out()))
               : nullptr);
    linux_ui::GObjectPtr<ICalComponent> added(i_cal_component_new_from_string(
        "BEGIN:VEVENT\r\nUID:bench-added@vesk.test\r\nDTSTAMP:20250101T000000Z\r\nDTSTART:20250110T090000Z\r\n"
        "DTEND:20250110T100000Z\r\nSUMMARY:Added\r\nEND:VEVENT\r\n"));
    // Taken before the event is added, so the wait below ends only on a read caused by the change.
    const int reads = store.counts().event_reads[kSourceUid];
    if (!other || !e_cal_client_create_object_sync(other.get(), added.get(), E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                   nullptr, error.out())) {
      std::fprintf(stderr, "calendar_bench: could not add an event\n");
      return 1;
    }
    // The ticker and clock start after the add has returned, so only the background reread is
    // timed.
    ticker.reset();
    begin = Clock::now();
    while (store.counts().event_reads[kSourceUid] == reads) g_main_context_iteration(nullptr, TRUE);
    std::printf(
        "  another program adds an event: read again in the background %.1f ms after the change (1 s of it waiting "
        "for a burst of changes to settle), longest main-loop stall %.1f ms (%.1f ms of it the loop at work)\n",
        std::chrono::duration<double, std::milli>(Clock::now() - begin).count(), ticker.longest_ms(),
        ticker.longest_cpu);
    ask(calendar, "first question after the change");
  }
  // Only the successful path removes the ticker; the early return above leaves it registered.
  g_source_remove(tick);
  return 0;
}
