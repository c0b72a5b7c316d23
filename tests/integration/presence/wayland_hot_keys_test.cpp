// Global hot keys on a Wayland session, where no global grab exists: every
// combination is refused and nothing crashes. GTK picks its display once per
// process, so the check runs in a child process of this test program whose
// GTK opened a private weston compositor, as the app's does on a Wayland
// desktop.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkwayland.h>
#include <gio/gio.h>
// clang-format on

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"
#include "linux/x11/hot_keys.h"
#include "weston_compositor.h"

namespace vesk::linux_ui {
namespace {

constexpr const char* kChildMarker = "VESK_TEST_WAYLAND_CHILD";
constexpr const char* kChildTest = "WaylandHotKeysChild.EveryCombinationIsRefused";

struct Session {
  const char* name;
  // Whether an X server is in reach beside the compositor, as Xwayland is on
  // most Wayland desktops; GTK then chooses by itself.
  bool with_x_server;
};

void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

class WaylandHotKeysTest : public ::testing::TestWithParam<Session> {};

TEST_P(WaylandHotKeysTest, EveryCombinationIsRefusedInAWaylandProcess) {
  testing::WestonCompositor weston;
  ASSERT_EQ(weston.problem(), "");

  const GObjectPtr<GSubprocessLauncher> launcher(
      g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE)));
  g_subprocess_launcher_setenv(launcher.get(), kChildMarker, "1", TRUE);
  g_subprocess_launcher_setenv(launcher.get(), "WAYLAND_DISPLAY", weston.socket().c_str(), TRUE);
  g_subprocess_launcher_setenv(launcher.get(), "XDG_SESSION_TYPE", "wayland", TRUE);
  if (GetParam().with_x_server) {
    g_subprocess_launcher_unsetenv(launcher.get(), "GDK_BACKEND");
  } else {
    g_subprocess_launcher_setenv(launcher.get(), "GDK_BACKEND", "wayland", TRUE);
    g_subprocess_launcher_unsetenv(launcher.get(), "DISPLAY");
    g_subprocess_launcher_unsetenv(launcher.get(), "XAUTHORITY");
  }
  const std::string filter = std::string("--gtest_filter=") + kChildTest;
  GErrorSlot error;
  const GObjectPtr<GSubprocess> child(
      g_subprocess_launcher_spawn(launcher.get(), error.out(), "/proc/self/exe", filter.c_str(), nullptr));
  ASSERT_TRUE(child) << error.get()->message;
  gchar* raw_output = nullptr;
  ASSERT_TRUE(g_subprocess_communicate_utf8(child.get(), nullptr, nullptr, &raw_output, nullptr, error.out()));
  const GCharPtr owned(raw_output);
  const std::string output = raw_output ? raw_output : "";

  ASSERT_TRUE(g_subprocess_get_if_exited(child.get())) << "the child crashed:\n" << output;
  EXPECT_EQ(g_subprocess_get_exit_status(child.get()), 0) << output;
  // It ran, rather than skipping for want of the marker.
  EXPECT_NE(output.find(std::string("[       OK ] ") + kChildTest), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Sessions, WaylandHotKeysTest,
                         ::testing::Values(Session{"WaylandOnly", false}, Session{"WithXwayland", true}),
                         [](const ::testing::TestParamInfo<Session>& p) { return std::string(p.param.name); });

struct Combination {
  std::uint32_t id;
  std::uint32_t key_code;
  std::uint32_t modifiers;
};

// The part that runs inside the Wayland child.
TEST(WaylandHotKeysChild, EveryCombinationIsRefused) {
  if (!g_getenv(kChildMarker)) GTEST_SKIP() << "runs only in the child that WaylandHotKeysTest starts";
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_NE(display, nullptr);
  ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(display)) << G_OBJECT_TYPE_NAME(display);

  X11HotKeys keys;
  // The default quick chat combination, combinations free on any X server,
  // and a function key.
  const std::vector<Combination> combinations = {
      {1, 49, 2048}, {1, 49, 6144}, {2, 2, 4096}, {3, 0, 4352}, {3, 122, 256},
  };
  for (const auto& c : combinations) {
    EXPECT_FALSE(keys.add(c.id, c.key_code, c.modifiers)) << c.id << " " << c.key_code << " " << c.modifiers;
  }
  EXPECT_EQ(keys.x_keycode(0), std::nullopt);
  EXPECT_EQ(keys.x_keycode(49), std::nullopt);
}

}  // namespace
}  // namespace vesk::linux_ui
