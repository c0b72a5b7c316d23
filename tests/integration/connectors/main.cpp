#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Local forms and all-day events are read on the desktop's clock.
  setenv("TZ", "Europe/Berlin", 1);
  // GeoClue lives on the system bus; here the session's private bus stands
  // in for it, with the test's own stand-in daemon.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SYSTEM_BUS_ADDRESS", bus, 1);
  ::testing::InitGoogleTest(&argc, argv);
  // The consent dialog is a real GTK window on the session's display.
  if (!gtk_init_check(&argc, &argv)) return 1;
  return RUN_ALL_TESTS();
}
