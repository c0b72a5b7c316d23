#include "linux/eds_calendar.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "linux/gerror.h"
#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"

namespace vesk::linux_ui {

// One calendar's stored events and the revision they were read at. Its
// mutex is held while they are read or expanded.
struct EdsEventCache {
  std::mutex mutex;
  std::string revision;
  ECalClient* client = nullptr;  // only compared: a new client reads afresh
  std::vector<GObjectPtr<ICalComponent>> components;
};

namespace {

using platform::CalendarEvent;
using platform::CalendarReminder;
using platform::Instant;

// How long one source's backend may take to come up before the whole
// answer fails (a store that hangs must not hold the assistant forever).
constexpr guint32 kConnectSeconds = 10;
// A calendar just opened names its revision a moment later; the first read
// waits that long for it, since events read without one cannot be kept.
constexpr auto kRevisionWait = std::chrono::milliseconds{1000};

using GSListPtr = std::unique_ptr<GSList, FreeWith<g_slist_free>>;
using GTimeZonePtr = std::unique_ptr<GTimeZone, FreeWith<g_time_zone_unref>>;
using GDateTimePtr = std::unique_ptr<GDateTime, FreeWith<g_date_time_unref>>;

Instant from_seconds(gint64 seconds) { return Instant{std::chrono::seconds{seconds}}; }

// A calendar time as a moment. A date (an all-day value) and a floating
// time are the desktop's local wall clock; a time with a zone is read in it.
Instant moment(ICalTime* time, ICalTimezone* local) {
  if (i_cal_time_is_date(time) || (!i_cal_time_is_utc(time) && !i_cal_time_get_timezone(time))) {
    GTimeZonePtr zone(g_time_zone_new_local());
    GDateTimePtr local_time(g_date_time_new(zone.get(), i_cal_time_get_year(time), i_cal_time_get_month(time),
                                            i_cal_time_get_day(time),
                                            i_cal_time_is_date(time) ? 0 : i_cal_time_get_hour(time),
                                            i_cal_time_is_date(time) ? 0 : i_cal_time_get_minute(time),
                                            i_cal_time_is_date(time) ? 0 : i_cal_time_get_second(time)));
    if (local_time) return from_seconds(g_date_time_to_unix(local_time.get()));
  }
  ICalTimezone* zone = i_cal_time_is_utc(time) ? i_cal_timezone_get_utc_timezone() : i_cal_time_get_timezone(time);
  return from_seconds(static_cast<gint64>(i_cal_time_as_timet_with_zone(time, zone ? zone : local)));
}

std::string text_of(const char* s) { return s ? s : ""; }

// The desktop's zone as libical knows it, for floating times.
ICalTimezone* local_zone() {
  GTimeZonePtr zone(g_time_zone_new_local());
  const char* id = g_time_zone_get_identifier(zone.get());
  ICalTimezone* builtin = id ? i_cal_timezone_get_builtin_timezone(id) : nullptr;
  return builtin ? builtin : i_cal_timezone_get_utc_timezone();
}

std::vector<GObjectPtr<ESource>> enabled_sources(ESourceRegistry* registry, const char* extension) {
  std::vector<GObjectPtr<ESource>> sources;
  GListPtr list(e_source_registry_list_enabled(registry, extension));
  for (GList* l = list.get(); l; l = l->next) sources.emplace_back(static_cast<ESource*>(l->data));
  return sources;
}

std::shared_ptr<ECalClient> shared_object(gpointer object) {
  return std::shared_ptr<ECalClient>(static_cast<ECalClient*>(object), [](ECalClient* c) { g_object_unref(c); });
}

// The opened calendar of `source`, opened now when it is not yet.
Result<std::shared_ptr<ECalClient>> connect(EdsConnections& connections, ESource* source, ECalClientSourceType type) {
  const std::string uid = text_of(e_source_get_uid(source));
  std::shared_ptr<std::mutex> opening;
  {
    std::lock_guard lock(connections.mutex);
    if (auto found = connections.clients.find(uid); found != connections.clients.end()) return found->second;
    auto& slot = connections.client_opening[uid];
    if (!slot) slot = std::make_shared<std::mutex>();
    opening = slot;
  }
  std::lock_guard open_lock(*opening);
  {
    // Opened by the one that held the lock before.
    std::lock_guard lock(connections.mutex);
    if (auto found = connections.clients.find(uid); found != connections.clients.end()) return found->second;
  }
  GErrorSlot error;
  EClient* client = e_cal_client_connect_sync(source, type, kConnectSeconds, nullptr, error.out());
  if (!client) return std::unexpected(take_error(error, "the calendar could not be opened"));
  auto cal = shared_object(client);
  e_cal_client_set_default_timezone(cal.get(), local_zone());
  std::lock_guard lock(connections.mutex);
  ++connections.clients_opened[uid];
  return connections.clients.emplace(uid, cal).first->second;
}

// How long each occurrence of a timed event lasts. A stored end makes an
// exact length (the same number of seconds for every occurrence, even one
// that crosses a change of daylight-saving time); a stored duration counts
// its days on the wall clock of the event's zone and its hours, minutes and
// seconds exactly. The expansion itself adds the length on the wall clock,
// which puts the end of an occurrence across a change an hour off.
struct Length {
  int nominal_days = 0;
  std::int64_t exact_seconds = 0;
};

struct InstanceSink {
  std::vector<CalendarEvent>* out;
  std::string calendar;
  ICalTimezone* local;
  // For a recurring event: the occurrences stored as detached instances of
  // their own, which replace the ones the rule makes.
  const std::set<std::int64_t>* replaced = nullptr;
  // Unset for all-day events and events with neither an end nor a duration,
  // whose ends the expansion gets right.
  std::optional<Length> length;
};

std::int64_t seconds_of(Instant t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

gboolean add_instance(ICalComponent* comp, ICalTime* start, ICalTime* end, gpointer data, GCancellable*, GError**) {
  auto* sink = static_cast<InstanceSink*>(data);
  CalendarEvent e;
  e.start = moment(start, sink->local);
  if (sink->replaced && sink->replaced->contains(seconds_of(e.start))) return TRUE;
  e.title = text_of(i_cal_component_get_summary(comp));
  e.all_day = i_cal_time_is_date(start);
  e.end = moment(end, sink->local);
  if (!e.all_day && sink->length) {
    Instant base = e.start;
    if (sink->length->nominal_days != 0) {
      GObjectPtr<ICalTime> day(i_cal_time_clone(start));
      i_cal_time_adjust(day.get(), sink->length->nominal_days, 0, 0, 0);
      base = moment(day.get(), sink->local);
    }
    e.end = base + std::chrono::seconds{sink->length->exact_seconds};
  }
  e.calendar = sink->calendar;
  e.location = text_of(i_cal_component_get_location(comp));
  e.notes = text_of(i_cal_component_get_description(comp));
  sink->out->push_back(std::move(e));
  return TRUE;
}

// Forgets the opened calendar of `uid` when it is still `client`.
void forget(EdsConnections& connections, const std::string& uid, const std::shared_ptr<ECalClient>& client) {
  std::lock_guard lock(connections.mutex);
  if (auto found = connections.clients.find(uid); found != connections.clients.end() && found->second == client) {
    connections.clients.erase(found);
  }
}

// Whether the factory behind `client` still answers. Instance expansion
// reports no errors: on a calendar whose factory has died it just yields
// nothing, which would read as an empty calendar.
bool answers(ECalClient* client) {
  GSList* none = nullptr;
  if (!e_cal_client_get_object_list_sync(client, "#f", &none, nullptr, nullptr)) return false;
  g_slist_free_full(none, g_object_unref);
  return true;
}

// Runs `read` on the opened calendar of `source`. A kept calendar may belong
// to a factory that has died since (a crash, a session restart); the bus
// starts a new one, so a failed read is tried once more on a fresh calendar.
template <typename Read>
auto with_client(EdsConnections& connections, ESource* source, ECalClientSourceType type, Read read)
    -> decltype(read(std::declval<ECalClient*>())) {
  const std::string uid = text_of(e_source_get_uid(source));
  for (int attempt = 0;; ++attempt) {
    auto client = connect(connections, source, type);
    if (!client) return std::unexpected(client.error());
    auto got = read(client->get());
    if (got || attempt > 0) return got;
    forget(connections, uid, *client);
  }
}

void resolve_zone(ECalClient* client, ICalComponent* comp, ICalPropertyKind kind, ICalTime* time);

bool has_property(ICalComponent* comp, ICalPropertyKind kind) {
  return static_cast<bool>(GObjectPtr<ICalProperty>(i_cal_component_get_first_property(comp, kind)));
}

// The length of each occurrence of `comp` (see Length); nullopt for an
// all-day event or one with neither an end nor a duration.
std::optional<Length> length_of(ECalClient* client, ICalComponent* comp, ICalTimezone* local) {
  GObjectPtr<ICalTime> start(i_cal_component_get_dtstart(comp));
  if (!start || i_cal_time_is_null_time(start.get()) || i_cal_time_is_date(start.get())) return std::nullopt;
  if (has_property(comp, I_CAL_DTEND_PROPERTY)) {
    GObjectPtr<ICalTime> end(i_cal_component_get_dtend(comp));
    if (!end || i_cal_time_is_null_time(end.get()) || i_cal_time_is_date(end.get())) return std::nullopt;
    resolve_zone(client, comp, I_CAL_DTSTART_PROPERTY, start.get());
    resolve_zone(client, comp, I_CAL_DTEND_PROPERTY, end.get());
    return Length{0, seconds_of(moment(end.get(), local)) - seconds_of(moment(start.get(), local))};
  }
  if (has_property(comp, I_CAL_DURATION_PROPERTY)) {
    GObjectPtr<ICalDuration> duration(i_cal_component_get_duration(comp));
    if (!duration) return std::nullopt;
    const int sign = i_cal_duration_is_neg(duration.get()) ? -1 : 1;
    const auto days = static_cast<int>(i_cal_duration_get_weeks(duration.get()) * 7 + i_cal_duration_get_days(duration.get()));
    const std::int64_t seconds = std::int64_t{i_cal_duration_get_hours(duration.get())} * 3600 +
                                 std::int64_t{i_cal_duration_get_minutes(duration.get())} * 60 +
                                 i_cal_duration_get_seconds(duration.get());
    return Length{sign * days, sign * seconds};
  }
  return std::nullopt;
}

// Every occurrence of the cached events that overlaps [start, end), each
// recurring event expanded with its exceptions in its own zone.
std::vector<CalendarEvent> expand(ECalClient* client, const EdsEventCache& cache, const std::string& name,
                                  Instant start, Instant end) {
  ICalTimezone* local = local_zone();
  // Occurrences moved or changed on their own, by event uid.
  std::map<std::string, std::set<std::int64_t>> detached;
  for (const auto& comp : cache.components) {
    GObjectPtr<ICalTime> rid(i_cal_component_get_recurrenceid(comp.get()));
    if (!rid || i_cal_time_is_null_time(rid.get())) continue;
    resolve_zone(client, comp.get(), I_CAL_RECURRENCEID_PROPERTY, rid.get());
    detached[text_of(i_cal_component_get_uid(comp.get()))].insert(seconds_of(moment(rid.get(), local)));
  }
  std::vector<CalendarEvent> out;
  GObjectPtr<ICalTime> from(
      i_cal_time_new_from_timet_with_zone(seconds_of(start), 0, i_cal_timezone_get_utc_timezone()));
  GObjectPtr<ICalTime> to(i_cal_time_new_from_timet_with_zone(seconds_of(end), 0, i_cal_timezone_get_utc_timezone()));
  for (const auto& comp : cache.components) {
    if (i_cal_component_isa(comp.get()) != I_CAL_VEVENT_COMPONENT) continue;
    InstanceSink sink{&out, name, local};
    sink.length = length_of(client, comp.get(), local);
    GObjectPtr<ICalTime> rid(i_cal_component_get_recurrenceid(comp.get()));
    if (!rid || i_cal_time_is_null_time(rid.get())) {
      auto found = detached.find(text_of(i_cal_component_get_uid(comp.get())));
      if (found != detached.end()) sink.replaced = &found->second;
    }
    e_cal_recur_generate_instances_sync(comp.get(), from.get(), to.get(), add_instance, &sink, e_cal_client_tzlookup_cb,
                                        client, local, nullptr, nullptr);
  }
  // An event must overlap [start, end): the expansion also hands out
  // occurrences that only touch the range's edges.
  std::erase_if(out, [&](const CalendarEvent& e) { return !(e.start < end && (e.end > start || e.start >= start)); });
  return out;
}

// The calendar's revision as the store last announced it; empty when the
// store names none (then nothing is kept).
std::string revision_of(ECalClient* client) {
  gchar* raw = nullptr;
  if (!e_client_get_backend_property_sync(E_CLIENT(client), CLIENT_BACKEND_PROPERTY_REVISION, &raw, nullptr, nullptr)) {
    return {};
  }
  GCharPtr value(raw);
  return value ? value.get() : "";
}

struct Range {
  Instant start, end;
};

// The calendar's revision, waiting up to kRevisionWait for the store to
// announce one when it has not yet (the announcement arrives on the
// client's main context, the main loop, which keeps turning meanwhile).
std::string announced_revision(ECalClient* client) {
  struct Announced {
    std::mutex mutex;
    std::condition_variable changed;
    bool revision = false;
  };
  auto announced = std::make_shared<Announced>();
  auto on_property = +[](EClient*, const char* name, const char*, gpointer data) {
    if (g_strcmp0(name, CLIENT_BACKEND_PROPERTY_REVISION) != 0) return;
    auto& a = **static_cast<std::shared_ptr<Announced>*>(data);
    std::lock_guard lock(a.mutex);
    a.revision = true;
    a.changed.notify_all();
  };
  const gulong handler = g_signal_connect_data(
      client, "backend-property-changed", G_CALLBACK(on_property), new std::shared_ptr<Announced>(announced),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Announced>*>(data); }, GConnectFlags{});
  std::string revision = revision_of(client);
  if (revision.empty()) {
    std::unique_lock lock(announced->mutex);
    announced->changed.wait_for(lock, kRevisionWait, [&] { return announced->revision; });
    lock.unlock();
    revision = revision_of(client);
  }
  g_signal_handler_disconnect(client, handler);
  return revision;
}

// Tells the connections' owner of every new revision `client` names.
void watch_revision(EdsConnections& connections, ECalClient* client) {
  using Owner = std::weak_ptr<EdsConnections>;
  auto on_property = +[](EClient*, const char* name, const char*, gpointer data) {
    if (g_strcmp0(name, CLIENT_BACKEND_PROPERTY_REVISION) != 0) return;
    if (auto owner = static_cast<Owner*>(data)->lock(); owner && owner->on_changed) owner->on_changed();
  };
  g_signal_connect_data(
      client, "backend-property-changed", G_CALLBACK(on_property), new Owner(connections.weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<Owner*>(data); }, GConnectFlags{});
}

// The events of `source` that overlap `range`, from its cache, which is
// brought up to date with the store first. Without a range only the cache
// is brought up to date (reading ahead), and the list is empty.
Result<std::vector<CalendarEvent>> source_events(EdsConnections& connections, GObjectPtr<ESource> source,
                                                 std::optional<Range> range) {
  const std::string uid = text_of(e_source_get_uid(source.get()));
  const std::string name = text_of(e_source_get_display_name(source.get()));
  std::shared_ptr<EdsEventCache> cache;
  {
    std::lock_guard lock(connections.mutex);
    auto& slot = connections.event_caches[uid];
    if (!slot) slot = std::make_shared<EdsEventCache>();
    cache = slot;
  }
  return with_client(connections, source.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                     [&](ECalClient* client) -> Result<std::vector<CalendarEvent>> {
                       std::lock_guard lock(cache->mutex);
                       // The revision comes with the store's change notices, which the main
                       // loop takes in; the probe makes sure the factory is still there.
                       if (!answers(client))
                         return std::unexpected(Error{"the calendar service stopped answering", 0, {}});
                       // A calendar just opened names its revision a moment later.
                       const std::string revision =
                           client != cache->client ? announced_revision(client) : revision_of(client);
                       if (revision.empty() || revision != cache->revision || client != cache->client) {
                         GSList* raw = nullptr;
                         GErrorSlot error;
                         cache->revision.clear();
                         cache->components.clear();
                         if (!e_cal_client_get_object_list_sync(client, "#t", &raw, nullptr, error.out())) {
                           return std::unexpected(take_error(error, "the calendar could not be read"));
                         }
                         GSListPtr list(raw);
                         for (GSList* l = list.get(); l; l = l->next) {
                           cache->components.emplace_back(static_cast<ICalComponent*>(l->data));
                         }
                         cache->revision = revision;
                         if (client != cache->client) watch_revision(connections, client);
                         cache->client = client;
                         std::lock_guard count_lock(connections.mutex);
                         ++connections.event_reads[uid];
                       }
                       if (!range) return std::vector<CalendarEvent>{};
                       return expand(client, *cache, name, range->start, range->end);
                     });
}

// A component read on its own carries its TZID but not the zone: look the
// zone up in the component's store.
void resolve_zone(ECalClient* client, ICalComponent* comp, ICalPropertyKind kind, ICalTime* time) {
  if (i_cal_time_is_utc(time) || i_cal_time_is_date(time) || i_cal_time_get_timezone(time)) return;
  GObjectPtr<ICalProperty> prop(i_cal_component_get_first_property(comp, kind));
  if (!prop) return;
  GObjectPtr<ICalParameter> param(i_cal_property_get_first_parameter(prop.get(), I_CAL_TZID_PARAMETER));
  if (!param) return;
  const char* tzid = i_cal_parameter_get_tzid(param.get());
  if (!tzid) return;
  ICalTimezone* zone = nullptr;
  if (e_cal_client_get_timezone_sync(client, tzid, &zone, nullptr, nullptr) && zone) {
    i_cal_time_set_timezone(time, zone);
  }
}

bool is_open(ICalComponent* comp) {
  ICalPropertyStatus status = i_cal_component_get_status(comp);
  if (status == I_CAL_STATUS_COMPLETED || status == I_CAL_STATUS_CANCELLED) return false;
  GObjectPtr<ICalProperty> completed(i_cal_component_get_first_property(comp, I_CAL_COMPLETED_PROPERTY));
  return !completed;
}

Result<std::vector<CalendarReminder>> source_reminders(EdsConnections& connections, GObjectPtr<ESource> source,
                                                       std::optional<Instant> due_by) {
  GSListPtr list;
  std::shared_ptr<ECalClient> client;
  auto read = with_client(connections, source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                          [&](ECalClient* opened) -> Result<GSList*> {
                            GSList* raw = nullptr;
                            GErrorSlot error;
                            if (!e_cal_client_get_object_list_sync(opened, "#t", &raw, nullptr, error.out())) {
                              return std::unexpected(take_error(error, "the task list could not be read"));
                            }
                            client = shared_object(g_object_ref(opened));
                            return raw;
                          });
  if (!read) return std::unexpected(read.error());
  list.reset(*read);
  const std::string name = text_of(e_source_get_display_name(source.get()));
  ICalTimezone* local = local_zone();
  std::vector<CalendarReminder> out;
  for (GSList* l = list.get(); l; l = l->next) {
    GObjectPtr<ICalComponent> comp(static_cast<ICalComponent*>(l->data));
    if (i_cal_component_isa(comp.get()) != I_CAL_VTODO_COMPONENT || !is_open(comp.get())) continue;
    CalendarReminder r;
    r.title = text_of(i_cal_component_get_summary(comp.get()));
    GObjectPtr<ICalTime> due(i_cal_component_get_due(comp.get()));
    if (due && !i_cal_time_is_null_time(due.get()) && i_cal_time_is_valid_time(due.get())) {
      resolve_zone(client.get(), comp.get(), I_CAL_DUE_PROPERTY, due.get());
      r.due = moment(due.get(), local);
    }
    if (due_by && (!r.due || *r.due > *due_by)) continue;
    GObjectPtr<ICalProperty> priority(i_cal_component_get_first_property(comp.get(), I_CAL_PRIORITY_PROPERTY));
    r.priority = priority ? i_cal_property_get_priority(priority.get()) : 0;
    r.list = name;
    r.notes = text_of(i_cal_component_get_description(comp.get()));
    out.push_back(std::move(r));
  }
  return out;
}

// Whether the source registry's service holds its name on the session bus.
bool registry_running() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.gnome.evolution.dataserver.Sources5"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned == TRUE;
}

// Asks every enabled source of `extension` side by side and joins the
// answers in the registry's order. One source that fails fails the whole
// answer: a list with a calendar silently missing would read as complete.
template <typename Item, typename Query>
Result<std::vector<Item>> query_all(EdsConnections& connections, const char* extension, Query query) {
  std::shared_ptr<ESourceRegistry> registry;
  {
    std::lock_guard opening(connections.registry_opening);
    {
      std::lock_guard lock(connections.mutex);
      registry = connections.registry;
    }
    // A registry object is made even with no service behind it, and then
    // lists no sources at all: an empty answer that would read as complete.
    // The service must hold its name (asking for the registry starts it).
    if (registry && !registry_running()) registry.reset();
    if (!registry) {
      GErrorSlot error;
      ESourceRegistry* made = e_source_registry_new_sync(nullptr, error.out());
      if (!made) return std::unexpected(take_error(error, "the calendar service is not running"));
      ++connections.registries_opened;
      registry = std::shared_ptr<ESourceRegistry>(made, [](ESourceRegistry* r) { g_object_unref(r); });
      if (!registry_running()) return std::unexpected(Error{"the calendar service is not running", 0, {}});
      std::lock_guard lock(connections.mutex);
      connections.registry = registry;
    }
  }
  std::vector<std::future<Result<std::vector<Item>>>> answers;
  for (auto& source : enabled_sources(registry.get(), extension)) {
    answers.push_back(std::async(std::launch::async, query, std::move(source)));
  }
  std::vector<Item> all;
  std::optional<Error> failed;
  for (auto& answer : answers) {
    auto items = answer.get();
    if (!items) {
      if (!failed) failed = items.error();
      continue;
    }
    std::ranges::move(*items, std::back_inserter(all));
  }
  if (failed) {
    // Start afresh next time: the store may have been restarted.
    std::lock_guard lock(connections.mutex);
    connections.registry.reset();
    connections.clients.clear();
    connections.event_caches.clear();
    return std::unexpected(*failed);
  }
  return all;
}

}  // namespace

EdsCalendarStore::EdsCalendarStore(EventLoop& loop) : loop_(loop), executor_(loop, 2) {
  connections_->on_changed = [this] { changed(); };
}

EdsCalendarStore::~EdsCalendarStore() {
  connections_->on_changed = nullptr;
  if (refresh_) loop_.cancel(refresh_);
}

void EdsCalendarStore::events(Instant start, Instant end, EventsDone done) {
  executor_.run<Result<std::vector<CalendarEvent>>>(
      [connections = connections_, start, end] {
        return query_all<CalendarEvent>(*connections, E_SOURCE_EXTENSION_CALENDAR,
                                        [connections, start, end](GObjectPtr<ESource> source) {
                                          return source_events(*connections, std::move(source), Range{start, end});
                                        });
      },
      std::move(done));
}

void EdsCalendarStore::reminders(std::optional<Instant> due_by, RemindersDone done) {
  executor_.run<Result<std::vector<CalendarReminder>>>(
      [connections = connections_, due_by] {
        return query_all<CalendarReminder>(*connections, E_SOURCE_EXTENSION_TASK_LIST,
                                           [connections, due_by](GObjectPtr<ESource> source) {
                                             return source_reminders(*connections, std::move(source), due_by);
                                           });
      },
      std::move(done));
}

void EdsCalendarStore::prepare(bool events, bool reminders) { prepare_then(events, reminders, nullptr); }

void EdsCalendarStore::prepare_then(bool events, bool reminders, std::function<void()> done) {
  keep_fresh_ = events;
  if (!keep_fresh_ && refresh_) {
    loop_.cancel(refresh_);
    refresh_ = 0;
  }
  want_events_ = want_events_ || events;
  want_reminders_ = want_reminders_ || reminders;
  if (done) prepared_.push_back(std::move(done));
  if (!preparing_) start_prepare();
}

void EdsCalendarStore::start_prepare() {
  preparing_ = true;
  const bool events = std::exchange(want_events_, false);
  const bool reminders = std::exchange(want_reminders_, false);
  // A failure here is met again, and reported, by the next question.
  executor_.run<bool>(
      [connections = connections_, events, reminders] {
        if (events) {
          (void)query_all<CalendarEvent>(*connections, E_SOURCE_EXTENSION_CALENDAR,
                                         [connections](GObjectPtr<ESource> source) {
                                           return source_events(*connections, std::move(source), std::nullopt);
                                         });
        }
        if (reminders) {
          // Opening a task list is the slow part; its tasks are few and read
          // at each question.
          (void)query_all<CalendarReminder>(
              *connections, E_SOURCE_EXTENSION_TASK_LIST,
              [connections](GObjectPtr<ESource> source) -> Result<std::vector<CalendarReminder>> {
                auto client = connect(*connections, source.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS);
                if (!client) return std::unexpected(client.error());
                return std::vector<CalendarReminder>{};
              });
        }
        return true;
      },
      [this, waiting = std::exchange(prepared_, {})](bool) {
        preparing_ = false;
        for (const auto& done : waiting) done();
        if (want_events_ || want_reminders_ || !prepared_.empty()) start_prepare();
      });
}

void EdsCalendarStore::changed() {
  if (!keep_fresh_) return;
  if (refresh_) loop_.cancel(refresh_);
  refresh_ = loop_.schedule(kRefreshQuiet, [this] {
    refresh_ = 0;
    want_events_ = true;
    if (!preparing_) start_prepare();
  });
}

EdsCalendarStore::Counts EdsCalendarStore::counts() const {
  std::lock_guard lock(connections_->mutex);
  return {connections_->registries_opened, connections_->clients_opened, connections_->event_reads};
}

}  // namespace vesk::linux_ui
