// The idle inhibitor against a screen-saver service on the private session
// bus: a stand-in that records the calls and answers when the test says.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "support/turn_until.h"
#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"
#include "linux/idle_inhibitor.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;

// Introspection data for the two methods on_call answers: Inhibit takes two strings and returns a
// number, and UnInhibit takes that number back.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='UnInhibit'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// The service on its own connection, so its calls really cross the bus.
class ScreenSaver {
 public:
  // Opens a fresh connection to the session bus address rather than a shared one, registers the
  // object, then asks for the name. Ownership is reported later through the two callbacks, which
  // only set owned_ or lost_, and ready() waits for one of them.
  ScreenSaver() {
    GErrorSlot error;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    bus_ = GObjectPtr<GDBusConnection>(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    info_ = g_dbus_node_info_new_for_xml(kXml, error.out());
    static const GDBusInterfaceVTable vtable = {&ScreenSaver::on_call, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/ScreenSaver",
                                                      info_->interfaces[0], &vtable, this, nullptr, error.out());
    owner_ = g_bus_own_name_on_connection(
        bus_.get(), "org.freedesktop.ScreenSaver", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<ScreenSaver*>(self)->owned_ = true; },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<ScreenSaver*>(self)->lost_ = true; }, this,
        nullptr);
  }
  ~ScreenSaver() {
    // Every call still held gets a reply of 0, so no Inhibit is left unanswered when the service
    // goes away.
    for (auto* invocation : held_) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 0u));
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_.get(), registration_);
    g_dbus_node_info_unref(info_);
  }
  // Turns the loop until the name was either acquired or lost, and returns true only if it was
  // acquired.
  bool ready() { return turn_until([this] { return owned_ || lost_; }) && owned_; }

  // Answers to Inhibit wait in held_ until answer_all().
  bool hold_answers = false;
  // One line per call, in arrival order, e.g. "Inhibit Vesk: Working" or "UnInhibit 41".
  std::vector<std::string> calls;
  // Cookies passed to UnInhibit, in arrival order.
  std::vector<guint32> uninhibited;

  void answer_all() {
    // Replies in the order the calls were held, so with two held calls the first gets 41 and the
    // second 42.
    for (auto* invocation : held_) reply(invocation);
    held_.clear();
  }
  std::size_t held() const { return held_.size(); }

 private:
  // Every method other than Inhibit is handled as UnInhibit.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<ScreenSaver*>(data);
    if (g_strcmp0(method, "Inhibit") == 0) {
      const gchar* application = nullptr;
      const gchar* reason = nullptr;
      // &s borrows the strings from parameters; they are copied into calls before the handler
      // returns.
      g_variant_get(parameters, "(&s&s)", &application, &reason);
      self->calls.push_back(std::string("Inhibit ") + application + ": " + reason);
      // A held invocation gets no reply until answer_all() or the destructor.
      if (self->hold_answers) self->held_.push_back(invocation);
      else self->reply(invocation);
      return;
    }
    guint32 cookie = 0;
    g_variant_get(parameters, "(u)", &cookie);
    self->calls.push_back("UnInhibit " + std::to_string(cookie));
    self->uninhibited.push_back(cookie);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  void reply(GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_cookie_++));
  }

  GObjectPtr<GDBusConnection> bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
  bool lost_ = false;
  // The first cookie handed out is 41 and each reply takes the next, so a test can tell which hold
  // a cookie belongs to.
  guint32 next_cookie_ = 41;
  std::vector<GDBusMethodInvocation*> held_;
};

TEST(IdleInhibitor, HoldsAreTakenAndGivenBackThroughTheScreenSaver) {
  ScreenSaver service;
  ASSERT_TRUE(service.ready());
  IdleInhibitor inhibitor(nullptr);
  auto id = inhibitor.inhibit("Working");
  ASSERT_TRUE(id.has_value());
  // Asked without waiting for the answer.
  EXPECT_TRUE(service.calls.empty());
  ASSERT_TRUE(turn_until([&] { return service.calls.size() == 1; }));
  EXPECT_EQ(service.calls[0], "Inhibit Vesk: Working");
  // The answer must be in before the release can name its cookie.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  inhibitor.release(*id);
  ASSERT_TRUE(turn_until([&] { return service.uninhibited.size() == 1; }));
  // The first reply carried 41.
  EXPECT_EQ(service.uninhibited[0], 41u);
}

TEST(IdleInhibitor, AHoldReleasedBeforeTheServiceAnsweredIsStillGivenBack) {
  ScreenSaver service;
  ASSERT_TRUE(service.ready());
  service.hold_answers = true;
  IdleInhibitor inhibitor(nullptr);
  auto first = inhibitor.inhibit("First");
  auto second = inhibitor.inhibit("Second");
  ASSERT_TRUE(first && second);
  // The ids differ before either call is answered, so they cannot be the service's cookies.
  EXPECT_NE(*first, *second);
  ASSERT_TRUE(turn_until([&] { return service.held() == 2; }));
  // Released while both answers are still held.
  inhibitor.release(*first);
  service.answer_all();
  ASSERT_TRUE(turn_until([&] { return service.uninhibited.size() == 1; }));
  // The first hold got 41 and is given back once its cookie is known.
  EXPECT_EQ(service.uninhibited, std::vector<guint32>{41});
  // The other hold stays until it is released.
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(service.uninhibited.size(), 1u);
  inhibitor.release(*second);
  ASSERT_TRUE(turn_until([&] { return service.uninhibited.size() == 2; }));
  // The second reply carried 42.
  EXPECT_EQ(service.uninhibited[1], 42u);
}

TEST(IdleInhibitor, HoldsLeftAtTheEndAreGivenBackEvenWhenTheAnswerComesLater) {
  ScreenSaver service;
  ASSERT_TRUE(service.ready());
  service.hold_answers = true;
  {
    // The inhibitor is destroyed while its only call is still unanswered.
    IdleInhibitor inhibitor(nullptr);
    ASSERT_TRUE(inhibitor.inhibit("Answered late"));
    ASSERT_TRUE(turn_until([&] { return service.held() == 1; }));
  }
  service.answer_all();
  // The UnInhibit for 41 must still arrive after the answer comes in, with no inhibitor left; if
  // it doesn't, the call log is printed.
  ASSERT_TRUE(turn_until([&] { return service.uninhibited.size() == 1; })) << ::testing::PrintToString(service.calls);
  EXPECT_EQ(service.uninhibited[0], 41u);
}

}  // namespace
}  // namespace vesk::linux_ui
