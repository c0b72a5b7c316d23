/*
 * Fakes the GeoClue2 location daemon on a given D-Bus connection for integration tests. The
 * constructor exports the manager and one location object, then iterates the default main context
 * until the well-known name is acquired, so the fake can be called as soon as construction
 * returns. A manager request registers a new client object. A client's Start bumps a counter and
 * emits LocationUpdated naming the location object, whose properties read the public fix fields.
 * All interfaces share one vtable and one instance pointer, and the destructor releases the name
 * and every recorded registration.
 */
#include "geoclue_fixture.h"

#include <vector>

namespace vesk::testing {

namespace {

// Interfaces are indexed by their order here (0 Manager, 1 Client, 2 Location), and the
// constructor and register_client pick them by that index.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <property name="InUse" type="b" access="read"/>
    <property name="AvailableAccuracyLevel" type="u" access="read"/>
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
    <method name="CreateClient"><arg name="client" type="o" direction="out"/></method>
    <method name="DeleteClient"><arg name="client" type="o" direction="in"/></method>
    <method name="AddAgent"><arg name="id" type="s" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <property name="Location" type="o" access="read"/>
    <property name="DistanceThreshold" type="u" access="readwrite"/>
    <property name="TimeThreshold" type="u" access="readwrite"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
    <property name="Active" type="b" access="read"/>
    <method name="Start"/>
    <method name="Stop"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
    <property name="Altitude" type="d" access="read"/>
    <property name="Speed" type="d" access="read"/>
    <property name="Heading" type="d" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Timestamp" type="(tt)" access="read"/>
  </interface>
</node>)xml";

// The only location object; both the Location property and the LocationUpdated signal point
// clients to it.
constexpr const char* kLocationPath = "/org/freedesktop/GeoClue2/Location/1";

}  // namespace

GeoclueFixture::GeoclueFixture(GDBusConnection* bus) : bus_(bus) {
  node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // The trailing empty initializer zero-fills the vtable's padding slots.
  static const GDBusInterfaceVTable vtable = {call, get, set, {}};
  registrations_.push_back(g_dbus_connection_register_object(bus_, "/org/freedesktop/GeoClue2/Manager",
                                                             node_->interfaces[0], &vtable, this, nullptr, nullptr));
  registrations_.push_back(
      g_dbus_connection_register_object(bus_, kLocationPath, node_->interfaces[2], &vtable, this, nullptr, nullptr));
  // The flag lives on the stack and is set by the name-acquired callback; the captureless lambda
  // is converted with + to a plain function pointer for GIO.
  bool owned = false;
  owner_ = g_bus_own_name_on_connection(
      bus_, "org.freedesktop.GeoClue2", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
      nullptr);
  while (!owned) g_main_context_iteration(nullptr, TRUE);
}

// Releases the name, then each object id recorded by the constructor or register_client, then the
// parsed XML the registrations were built from.
GeoclueFixture::~GeoclueFixture() {
  g_bus_unown_name(owner_);
  for (guint id : registrations_) g_dbus_connection_unregister_object(bus_, id);
  g_dbus_node_info_unref(node_);
}

// The id is recorded so the destructor unregisters client objects along with the fixed ones.
void GeoclueFixture::register_client(const std::string& path) {
  static const GDBusInterfaceVTable vtable = {call, get, set, {}};
  registrations_.push_back(
      g_dbus_connection_register_object(bus_, path.c_str(), node_->interfaces[1], &vtable, this, nullptr, nullptr));
}

void GeoclueFixture::call(GDBusConnection* bus, const char*, const char* path, const char*, const char* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<GeoclueFixture*>(data);
  const std::string name = method;
  // Both methods create a fresh client. With refuse set they reply AccessDenied, register nothing
  // and leave the client counter unchanged.
  if (name == "GetClient" || name == "CreateClient") {
    if (self->refuse) {
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                        "Geolocation disabled for UID 1000");
    }
    // The counter is incremented before use, so each successful call yields a distinct path.
    std::string client = "/org/freedesktop/GeoClue2/Client/" + std::to_string(++self->next_client_);
    self->register_client(client);
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", client.c_str()));
  }
  // starts counts Start calls across all clients; the reply is queued before the signal is
  // emitted.
  if (name == "Start") {
    ++self->starts;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The daemon reports the fix once the client runs.
    g_dbus_connection_emit_signal(bus, nullptr, path, "org.freedesktop.GeoClue2.Client", "LocationUpdated",
                                  g_variant_new("(oo)", "/", kLocationPath), nullptr);
    return;
  }
  // DeleteClient, AddAgent, Stop and any other method succeed with an empty reply and change
  // nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* GeoclueFixture::get(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**,
                              gpointer data) {
  auto* self = static_cast<GeoclueFixture*>(data);
  const std::string p = prop;
  if (p == "InUse" || p == "Active") return g_variant_new_boolean(TRUE);
  if (p == "AvailableAccuracyLevel") return g_variant_new_uint32(8);
  // Reads "/" until some client has started, the same value the signal sends as the old location.
  if (p == "Location") return g_variant_new_object_path(self->starts > 0 ? kLocationPath : "/");
  if (p == "DistanceThreshold" || p == "TimeThreshold") return g_variant_new_uint32(0);
  if (p == "DesktopId") return g_variant_new_string(self->last_desktop_id.c_str());
  if (p == "RequestedAccuracyLevel") return g_variant_new_uint32(self->accuracy_level);
  if (p == "Latitude") return g_variant_new_double(self->fix.latitude);
  if (p == "Longitude") return g_variant_new_double(self->fix.longitude);
  if (p == "Accuracy") return g_variant_new_double(self->fix.accuracy);
  // -1 is returned for values the fake never knows.
  if (p == "Altitude" || p == "Speed" || p == "Heading") return g_variant_new_double(-1);
  if (p == "Description") return g_variant_new_string("fixture");
  // Seconds come from the fix; the microseconds half is always zero.
  if (p == "Timestamp") return g_variant_new("(tt)", self->fix.seconds, static_cast<guint64>(0));
  // An unknown property yields null without filling in the error.
  return nullptr;
}

gboolean GeoclueFixture::set(GDBusConnection*, const char*, const char*, const char*, const char* prop, GVariant* value,
                             GError**, gpointer data) {
  auto* self = static_cast<GeoclueFixture*>(data);
  const std::string p = prop;
  // Only these two writes are stored; threshold writes are accepted but dropped, so their reads
  // stay 0.
  if (p == "DesktopId") self->last_desktop_id = g_variant_get_string(value, nullptr);
  if (p == "RequestedAccuracyLevel") self->accuracy_level = g_variant_get_uint32(value);
  return TRUE;
}

}  // namespace vesk::testing
