#pragma once
// A stand-in for the GeoClue 2 daemon on the test's private bus (the real
// one wants the system bus): its manager, one client per GetClient, and a
// location with a known fix. Served from the test's own main loop.
#include <gio/gio.h>

#include <string>
#include <vector>

namespace vesk::testing {

class GeoclueFixture {
 public:
  struct Fix {
    double latitude = 0, longitude = 0, accuracy = 0;
    guint64 seconds = 0;
  };

  explicit GeoclueFixture(GDBusConnection* bus);
  ~GeoclueFixture();

  Fix fix;
  // Location switched off in the desktop: GetClient is refused.
  bool refuse = false;
  // How many clients were started: one per position request.
  int starts = 0;
  std::string last_desktop_id;
  guint accuracy_level = 0;

 private:
  static void call(GDBusConnection*, const char*, const char* path, const char* iface, const char* method,
                   GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* get(GDBusConnection*, const char*, const char* path, const char* iface, const char* prop, GError**,
                       gpointer self);
  static gboolean set(GDBusConnection*, const char*, const char* path, const char* iface, const char* prop,
                      GVariant* value, GError**, gpointer self);
  void register_client(const std::string& path);

  GDBusConnection* bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_ = 0;
  std::vector<guint> registrations_;
  int next_client_ = 0;
};

}  // namespace vesk::testing
