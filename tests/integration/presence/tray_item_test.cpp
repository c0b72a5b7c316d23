// The tray item against a StatusNotifierWatcher that the test runs on the
// private session bus: it registers, and its menu, read back over dbusmenu,
// holds the entries in their order with the quick chat key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"
#include "linux/tray_item.h"
#include "support/turn_until.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;

// Every method here takes one string. The item under test reads only these three properties and
// calls these two methods.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// A tray's watcher as the desktop's panel would run it.
class Watcher {
 public:
  Watcher() {
    // A connection of its own to the session bus, so calls between it and the item go through the
    // bus daemon. MESSAGE_BUS_CONNECTION makes it send Hello and get a unique name.
    bus_ = GObjectPtr<GDBusConnection>(
        g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr));
    node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // Static so the table outlives the registration. Capture-free lambdas convert to the plain
    // function pointers GDBus expects, and the Watcher comes back through the user data.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* w = static_cast<Watcher*>(self);
          const char* arg = nullptr;
          g_variant_get(params, "(&s)", &arg);
          // Only item registrations are kept. RegisterStatusNotifierHost gets the same empty reply
          // and is not recorded.
          if (g_str_equal(method, "RegisterStatusNotifierItem")) w->items.push_back({sender, arg});
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
           gpointer self) -> GVariant* {
          auto* w = static_cast<Watcher*>(self);
          if (g_str_equal(name, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
          if (g_str_equal(name, "ProtocolVersion")) return g_variant_new_int32(0);
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
          // Any property not matched above gets the item list. Each entry is the sender's unique
          // name followed by the registered argument.
          for (const auto& item : w->items) g_variant_builder_add(&b, "s", (item.first + item.second).c_str());
          return g_variant_builder_end(&b);
        },
        nullptr,
        {}};
    // The registration has no free function for this. The destructor must unregister it before the
    // Watcher and its node info go away.
    registration_ = g_dbus_connection_register_object(bus_.get(), "/StatusNotifierWatcher", node_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    // It replaces the watcher the test session runs for the time of the test.
    owner_ = g_bus_own_name_on_connection(
        bus_.get(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<Watcher*>(self)->owned = true; }, nullptr, this,
        nullptr);
  }
  ~Watcher() {
    // The name is released first, so no new calls are routed to an object about to be
    // unregistered. The node info is freed last because the registration used its interface.
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_.get(), registration_);
    g_dbus_node_info_unref(node_);
  }
  GDBusConnection* bus() const { return bus_.get(); }

  bool owned = false;
  // Kept in registration order; the test uses the first entry.
  std::vector<std::pair<std::string, std::string>> items;  // sender, object path or name

 private:
  GObjectPtr<GDBusConnection> bus_;
  GDBusNodeInfo* node_ = nullptr;
  unsigned registration_ = 0;
  unsigned owner_ = 0;
};

// The item answers on this process's main loop, so the call turns it while
// it waits.
GVariantPtr call(GDBusConnection* bus, const std::string& dest, const std::string& path, const char* iface,
                 const char* method, GVariant* args, bool expect = true) {
  // Lives on this stack frame; the completion callback writes into it through the user data
  // pointer.
  struct Result {
    bool done = false;
    GVariantPtr reply;
    std::string error;
  } result;
  g_dbus_connection_call(
      bus, dest.c_str(), path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GErrorSlot error;
        r->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
        if (error) r->error = error.get()->message;
        r->done = true;
      },
      &result);
  turn_until([&] { return result.done; }, 10);
  // Set expect to false for calls the item may reject, such as optional properties. The reply is
  // then null and nothing fails.
  if (expect) { EXPECT_TRUE(result.reply) << method << ": " << result.error; }
  return std::move(result.reply);
}

TEST(TrayItemTest, RegistersWithTheWatcherAndItsMenuHoldsTheEntries) {
  Watcher watcher;
  ASSERT_TRUE(turn_until([&] { return watcher.owned; }));
  int quick = 0;
  TrayItem item("app.vesk.desktop.test", "app.vesk.desktop",
                {"Show Vesk", "Quick chat", "Quit Vesk", nullptr, [&] { ++quick; }, nullptr});
  // Space with 2048; the menu must show this as Alt+space.
  item.set_quick_accelerator(" ", 2048);
  item.set_badge("9+");
  ASSERT_TRUE(turn_until([&] { return !watcher.items.empty(); })) << "the item never registered";
  const auto [sender, path_or_name] = watcher.items.front();
  // The registered argument is either an object path or a bus name. For a name, the item sits at
  // the default path /StatusNotifierItem.
  const std::string path = path_or_name.starts_with('/') ? path_or_name : "/StatusNotifierItem";

  // Properties.Get replies with (v). Child 0 is that variant, and inside it is the menu's object
  // path.
  auto menu_path = call(watcher.bus(), sender, path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  ASSERT_TRUE(menu_path);
  GVariantPtr inner(g_variant_get_child_value(menu_path.get(), 0));
  GVariantPtr object(g_variant_get_variant(inner.get()));
  const std::string menu = g_variant_get_string(object.get(), nullptr);

  // XAyatanaLabel is optional, so its value is checked only when the item answers.
  auto label = call(watcher.bus(), sender, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", "XAyatanaLabel"), false);
  if (label) {
    GVariantPtr l(g_variant_get_child_value(label.get(), 0));
    GVariantPtr s(g_variant_get_variant(l.get()));
    EXPECT_STREQ(g_variant_get_string(s.get(), nullptr), "9+");
  }

  // The menu may be exported a moment after the item.
  std::vector<std::string> labels;
  std::vector<std::string> types;
  std::vector<std::string> shortcut;
  int quick_id = -1;
  // Rebuilds labels and types on each call. shortcut is cleared only when a "Quick chat" entry is
  // found, so a layout without one leaves the last shortcut in place.
  auto read_menu = [&] {
    labels.clear();
    types.clear();
    // Parent 0 is the root, depth -1 asks for every level, and an empty list asks for every
    // property. The reply is (u(ia{sv}av)).
    GVariantPtr layout = call(watcher.bus(), sender, menu, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), false);
    if (!layout) return false;
    // Child 1 is the root entry (ia{sv}av), and its child 2 is the list of children, each boxed in
    // a variant.
    GVariantPtr root(g_variant_get_child_value(layout.get(), 1));
    GVariantPtr children(g_variant_get_child_value(root.get(), 2));
    for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
      GVariantPtr boxed(g_variant_get_child_value(children.get(), i));
      GVariantPtr child(g_variant_get_variant(boxed.get()));
      int id = 0;
      GVariant* props_raw = nullptr;
      g_variant_get_child(child.get(), 0, "i", &id);
      props_raw = g_variant_get_child_value(child.get(), 1);
      GVariantPtr props(props_raw);
      const char* text = nullptr;
      const char* type = nullptr;
      g_variant_lookup(props.get(), "label", "&s", &text);
      g_variant_lookup(props.get(), "type", "&s", &type);
      labels.push_back(text ? text : "");
      // In dbusmenu a missing type means "standard" and a missing label is empty. The separator
      // therefore reads as "" with type "separator".
      types.push_back(type ? type : "standard");
      if (text && std::string(text) == "Quick chat") {
        quick_id = id;
        shortcut.clear();
        // The shortcut is a list of key combinations, each a list of key names. Only the first
        // combination is read.
        GVariantPtr keys(g_variant_lookup_value(props.get(), "shortcut", G_VARIANT_TYPE("aas")));
        if (keys && g_variant_n_children(keys.get()) > 0) {
          GVariantPtr first(g_variant_get_child_value(keys.get(), 0));
          gsize n = 0;
          const char** parts = g_variant_get_strv(first.get(), &n);
          for (gsize k = 0; k < n; ++k) shortcut.push_back(parts[k]);
          g_free(parts);
        }
      }
    }
    // Done once all four entries, the separator among them, are exported.
    return labels.size() == 4;
  };
  ASSERT_TRUE(turn_until(read_menu, 10));
  EXPECT_EQ(labels, (std::vector<std::string>{"Show Vesk", "Quick chat", "", "Quit Vesk"}));
  EXPECT_EQ(types[2], "separator");
  EXPECT_EQ(shortcut, (std::vector<std::string>{"Alt", "space"}));

  // Choosing the entry from the tray runs its action.
  ASSERT_GE(quick_id, 0);
  // Event takes the entry id, the event name, a data variant and a timestamp.
  call(watcher.bus(), sender, menu, "com.canonical.dbusmenu", "Event",
       g_variant_new("(isvu)", quick_id, "clicked", g_variant_new_int32(0), 0u));
  EXPECT_TRUE(turn_until([&] { return quick == 1; }, 10));

  // A shortcut on a key that has no menu equivalent (F5) shows none, and the
  // next one replaces it.
  item.set_quick_accelerator("", 2048);
  // The menu is read again until it reflects the change, since the new layout can arrive a moment
  // late.
  EXPECT_TRUE(turn_until([&] { return read_menu() && shortcut.empty(); }, 10))
      << (shortcut.empty() ? "" : shortcut.back());
  item.set_quick_accelerator("k", 256);
  // 256 gives Super, as 2048 gave Alt above.
  EXPECT_TRUE(turn_until([&] { return read_menu() && shortcut == std::vector<std::string>{"Super", "k"}; }, 10));
}

}  // namespace
}  // namespace vesk::linux_ui
