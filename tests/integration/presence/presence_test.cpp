// Presence's desktop services against the private session: the launcher
// badge seen on the D-Bus session bus, the autostart entry on disk and as
// the desktop starts it, and GTK's dark-theme preference.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "linux/appearance_gtk.h"
#include "linux/autostart.h"
#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"
#include "linux/launcher_entry.h"
#include "support/turn_until.h"

namespace vesk::linux_ui {
namespace {

namespace fs = std::filesystem;
using testing::turn_until;

// One Update signal as the listener decoded it; count or visible stays empty when its key is
// absent from the properties.
struct Update {
  std::string app_uri;
  std::optional<std::int64_t> count;
  std::optional<bool> visible;
};

// Watches the launcher-entry Update signal from a second bus connection, collecting each one in
// `updates` in arrival order.
class LauncherBadgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    ASSERT_TRUE(bus) << "needs the session bus of scripts/session.sh";
    // A listener on its own connection, as a dock would be.
    listener = GObjectPtr<GDBusConnection>(
        g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr));
    ASSERT_TRUE(listener);
    // With a null sender and path, signals from any connection and object match.
    subscription = g_dbus_connection_signal_subscribe(
        listener.get(), nullptr, kLauncherEntryInterface, "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer self) {
          Update u;
          const char* uri = nullptr;
          GVariantIter* props = nullptr;
          // "&s" borrows the string from params; the property iterator is new and has to be freed
          // after the loop.
          g_variant_get(params, "(&sa{sv})", &uri, &props);
          u.app_uri = uri;
          const char* key = nullptr;
          GVariant* value = nullptr;
          // Each round hands back a new reference in `value`; GVariantPtr drops it before the next
          // round.
          while (g_variant_iter_next(props, "{&sv}", &key, &value)) {
            GVariantPtr owned(value);
            if (g_str_equal(key, "count")) u.count = g_variant_get_int64(value);
            if (g_str_equal(key, "count-visible")) u.visible = g_variant_get_boolean(value);
          }
          g_variant_iter_free(props);
          static_cast<LauncherBadgeTest*>(self)->updates.push_back(u);
        },
        this, nullptr);
    // A round trip after the match rule was sent: the bus holds it now.
    GVariantPtr id(g_dbus_connection_call_sync(listener.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    ASSERT_TRUE(id);
  }
  void TearDown() override {
    // Guarded because SetUp can stop before the listener exists.
    if (listener) g_dbus_connection_signal_unsubscribe(listener.get(), subscription);
  }

  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GDBusConnection> listener;
  unsigned subscription = 0;
  std::vector<Update> updates;
};

TEST_F(LauncherBadgeTest, TheBadgeReachesTheBusAsTheCountALauncherShows) {
  LauncherEntry entry("app.vesk.desktop.desktop");
  // Badges set before the bus connection is up: the latest is sent.
  entry.set("3");
  entry.set("9+");
  ASSERT_TRUE(turn_until([&] { return updates.size() == 1; }));
  entry.set("42");
  ASSERT_TRUE(turn_until([&] { return updates.size() == 2; }));
  // Empty text hides the badge instead of sending a count.
  entry.set("");
  ASSERT_TRUE(turn_until([&] { return updates.size() == 3; }));
  EXPECT_EQ(updates[0].app_uri, "application://app.vesk.desktop.desktop");
  EXPECT_EQ(updates[0].count, 9);
  EXPECT_EQ(updates[0].visible, true);
  EXPECT_EQ(updates[1].count, 42);
  EXPECT_EQ(updates[1].visible, true);
  EXPECT_EQ(updates[2].visible, false);
}

// The count is the text's leading digits: "99+" gives 99, and text without digits gives nullopt.
TEST(LauncherCount, DigitsOfTheText) {
  EXPECT_EQ(launcher_count("1"), 1);
  EXPECT_EQ(launcher_count("99+"), 99);
  EXPECT_EQ(launcher_count(""), std::nullopt);
}

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(g_get_user_config_dir()) / "autostart";
    // Cleared first, so that an entry left by an earlier run cannot change the status checked
    // first.
    fs::remove_all(folder);
    // The work folder's name holds $, %u, quotes, a backtick and a backslash, so the program path
    // has to survive the desktop entry's Exec quoting unchanged.
    work = fs::path(g_get_user_cache_dir()) / "autostart test $HOME %u \"q\" `x` \\";
    fs::remove_all(work);
    fs::create_directories(work);
  }
  void TearDown() override {
    fs::remove_all(folder);
    fs::remove_all(work);
  }
  fs::path folder;
  fs::path work;
};

TEST_F(AutostartTest, TheEntryAppearsStartsTheProgramExactlyAndDisappears) {
  // The bundle may live under any path: quoting must carry it through.
  const fs::path marker = work / "started";
  Autostart item(folder, "app.vesk.desktop.desktop", {"/usr/bin/touch", marker.string()});
  EXPECT_EQ(item.status(), platform::LoginItemStatus::NotRegistered);
  ASSERT_TRUE(item.set_enabled(true));
  ASSERT_TRUE(fs::exists(folder / "app.vesk.desktop.desktop"));
  EXPECT_EQ(item.status(), platform::LoginItemStatus::Enabled);
  // Only the entry: the write left no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // Started as the desktop's session starts autostart entries.
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename((folder / "app.vesk.desktop.desktop").c_str()));
  ASSERT_TRUE(info);
  EXPECT_STREQ(g_app_info_get_executable(G_APP_INFO(info.get())), "/usr/bin/touch");
  GErrorSlot error;
  ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, error.out()))
      << (error ? error.get()->message : "");
  // A file appearing wakes no loop: a timer turns it while the program runs.
  const guint poll = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool started = turn_until([&] { return fs::exists(marker); }, 10);
  g_source_remove(poll);
  ASSERT_TRUE(started) << "the program did not get the exact path";

  ASSERT_TRUE(item.set_enabled(false));
  EXPECT_FALSE(fs::exists(folder / "app.vesk.desktop.desktop"));
  EXPECT_EQ(item.status(), platform::LoginItemStatus::NotRegistered);
  // Disabling twice succeeds: a missing entry already means off.
  EXPECT_TRUE(item.set_enabled(false)) << "removing an absent entry is no error";
}

TEST_F(AutostartTest, AnEntryTurnedOffOrForAnotherCopyIsNotThisAppsLoginItem) {
  Autostart item(folder, "app.vesk.desktop.desktop", {"/opt/vesk/bin/vesk"});
  ASSERT_TRUE(item.set_enabled(true));
  const auto path = folder / "app.vesk.desktop.desktop";
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Appending Hidden=true marks the entry as turned off even though the file stays.
  std::ofstream(path) << text << "Hidden=true\n";
  EXPECT_EQ(item.status(), platform::LoginItemStatus::NotRegistered);

  // Same entry name, different program path: the file written for `item` must not count as
  // `moved`'s login item.
  Autostart moved(folder, "app.vesk.desktop.desktop", {"/home/me/vesk/bin/vesk"});
  // Rewrites the text without Hidden, restoring `item`'s enabled entry.
  std::ofstream(path) << text;
  EXPECT_EQ(item.status(), platform::LoginItemStatus::Enabled);
  EXPECT_EQ(moved.status(), platform::LoginItemStatus::NotRegistered);
  ASSERT_TRUE(moved.set_enabled(true));
  EXPECT_EQ(moved.status(), platform::LoginItemStatus::Enabled);
}

TEST_F(AutostartTest, AFolderThatCannotBeCreatedIsARefusal) {
  // A regular file where a folder must go makes creating the autostart folder fail.
  std::ofstream(work / "file") << "x";
  Autostart item(work / "file" / "autostart", "a.desktop", {"/bin/true"});
  EXPECT_FALSE(item.set_enabled(true));
}

// Reads GTK's own setting, which apply() changes.
bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

TEST(GtkAppearanceTest, DarkAndLightAreForcedAndSystemReturnsToTheThemesChoice) {
  GtkAppearance appearance;
  appearance.apply(platform::AppearanceMode::Dark);
  EXPECT_TRUE(prefers_dark());
  appearance.apply(platform::AppearanceMode::Light);
  EXPECT_FALSE(prefers_dark());
  appearance.apply(platform::AppearanceMode::Dark);
  // The private session runs no settings portal: the theme decides.
  turn_until([] { return false; }, 1);
  appearance.apply(platform::AppearanceMode::System);
  EXPECT_EQ(appearance.desktop_prefers_dark(), std::nullopt);
  EXPECT_FALSE(prefers_dark());
}

}  // namespace
}  // namespace vesk::linux_ui

// GTK is set up once for every test in the binary, after gtest has taken its own flags out of
// argv.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
