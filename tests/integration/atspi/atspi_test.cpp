// The AT-SPI window source against the real accessibility bus, with GTK test
// windows: apps with their pids and entries, titles, the active window,
// activation, closed windows and ended apps. AT-SPI does not depend on the
// display, so it runs under the session's X server; with
// VESK_ATSPI_WAYLAND=1 the test windows are started as Wayland clients of the
// compositor in WAYLAND_DISPLAY instead.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "linux/atspi/window_source.h"
#include "linux/session_apps.h"
#include "test_paths.h"

namespace vesk::atspi_test {
namespace {
namespace fs = std::filesystem;
using platform::RunningApp;

std::string g_root;
std::string g_fixture;
std::string g_helper;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A GTK test program with its windows; "close N" on its stdin closes one.
struct Windows {
  int pid = -1;
  int input = -1;

  bool start(const std::string& name, const std::vector<std::string>& titles) {
    std::vector<std::string> args{g_fixture, "--gtk", name};
    args.insert(args.end(), titles.begin(), titles.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      // A pure Wayland client: no X server within its reach.
      if (getenv("VESK_ATSPI_WAYLAND") && (entry.starts_with("DISPLAY=") || entry.starts_with("GDK_BACKEND=")))
        continue;
      env_strings.push_back(entry);
    }
    if (getenv("VESK_ATSPI_WAYLAND")) env_strings.push_back("GDK_BACKEND=wayland");
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out = -1;
    GPid child = 0;
    if (!g_spawn_async_with_pipes(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                                  &child, &input, &out, nullptr, nullptr))
      return false;
    pid = child;
    char buffer[16] = {};
    auto n = read(out, buffer, sizeof buffer - 1);
    close(out);
    return n > 0 && std::string(buffer).starts_with("ready");
  }
  void close_window(int n) {
    std::string line = "close " + std::to_string(n) + "\n";
    ASSERT_EQ(write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(input);
    pid = -1;
  }
  ~Windows() { stop(); }
};

class AtspiWindows : public ::testing::Test {
 protected:
  std::optional<RunningApp> find(int pid) {
    for (auto& app : apps.running())
      if (app.pid == pid) return app;
    return std::nullopt;
  }

  std::vector<std::string> titles(int pid) {
    std::vector<std::string> out;
    if (auto app = find(pid))
      for (auto& w : app->windows) out.push_back(w.title);
    std::sort(out.begin(), out.end());
    return out;
  }

  linux_ui::SessionApps apps{std::make_unique<linux_ui::AtspiWindowSource>(g_helper)};
};

TEST_F(AtspiWindows, ListsAppsWithTheirWindowsAndTheActiveOne) {
  Windows alpha, beta;
  ASSERT_TRUE(alpha.start("VeskAlpha", {"Alpha One", "Alpha Two"}));
  ASSERT_TRUE(beta.start("VeskBeta", {"Beta Window"}));

  ASSERT_TRUE(pump_until([&] { return titles(alpha.pid).size() == 2 && titles(beta.pid).size() == 1; }))
      << "the test windows never showed through AT-SPI";
  auto a = *find(alpha.pid);
  EXPECT_EQ(a.id, "vesk-alpha.desktop");
  EXPECT_EQ(a.name, "Vesk Alpha");
  EXPECT_EQ(titles(alpha.pid), (std::vector<std::string>{"Alpha One", "Alpha Two"}));
  auto b = *find(beta.pid);
  EXPECT_EQ(b.id, "vesk-beta.desktop");
  EXPECT_EQ(titles(beta.pid), (std::vector<std::string>{"Beta Window"}));
  // Nothing of the test itself: it has no windows.
  EXPECT_FALSE(find(getpid()));

  // The window shown last has the focus: it is the active one, and first.
  ASSERT_TRUE(pump_until([&] {
    auto front = apps.frontmost();
    return front && front->pid == beta.pid;
  }));
  EXPECT_EQ(apps.frontmost()->id, "vesk-beta.desktop");
  EXPECT_EQ(apps.running().front().pid, beta.pid);
}

TEST_F(AtspiWindows, ActivatesAnAppAndReportsTheActivation) {
  // A Wayland compositor decides itself whether a client may raise another's
  // window (weston never lets it without an activation token); the request
  // is still sent, but there is nothing to see.
  if (getenv("VESK_ATSPI_WAYLAND")) GTEST_SKIP() << "the compositor does not let one client raise another";
  Windows alpha, beta;
  ASSERT_TRUE(alpha.start("VeskAlpha", {"Alpha One"}));
  ASSERT_TRUE(beta.start("VeskBeta", {"Beta Window"}));
  ASSERT_TRUE(pump_until([&] {
    auto front = apps.frontmost();
    return front && front->pid == beta.pid && find(alpha.pid);
  }));

  std::vector<RunningApp> reported;
  apps.watch_activations([&](const RunningApp& app) { reported.push_back(app); });
  ASSERT_TRUE(apps.activate(*find(alpha.pid)));
  ASSERT_TRUE(pump_until([&] { return !reported.empty() && reported.back().pid == alpha.pid; }))
      << "no activation was reported";
  EXPECT_EQ(reported.back().id, "vesk-alpha.desktop");
  EXPECT_EQ(reported.back().name, "Vesk Alpha");
  EXPECT_EQ(apps.frontmost()->pid, alpha.pid);
  EXPECT_EQ(apps.running().front().pid, alpha.pid);
}

TEST_F(AtspiWindows, ForgetsClosedWindowsAndEndedApps) {
  Windows alpha, beta;
  ASSERT_TRUE(alpha.start("VeskAlpha", {"Alpha One", "Alpha Two"}));
  ASSERT_TRUE(beta.start("VeskBeta", {"Beta Window"}));
  ASSERT_TRUE(pump_until([&] { return titles(alpha.pid).size() == 2 && find(beta.pid); }));

  alpha.close_window(2);
  ASSERT_TRUE(pump_until([&] { return titles(alpha.pid) == std::vector<std::string>{"Alpha One"}; }))
      << "the closed window is still listed";

  auto gone = *find(beta.pid);
  beta.stop();
  ASSERT_TRUE(pump_until([&] { return !find(gone.pid); }));
  EXPECT_FALSE(apps.is_running(gone));
  EXPECT_FALSE(apps.activate(gone));
  EXPECT_TRUE(apps.is_running(*find(alpha.pid)));
}

TEST_F(AtspiWindows, AnAppThatHangsKeepsItsWindowsAndHoldsUpNoOne) {
  Windows alpha, beta;
  ASSERT_TRUE(alpha.start("VeskAlpha", {"Alpha One"}));
  ASSERT_TRUE(pump_until([&] { return find(alpha.pid).has_value(); }));

  // Stopped, it answers no call; the listing goes on without it.
  kill(alpha.pid, SIGSTOP);
  ASSERT_TRUE(beta.start("VeskBeta", {"Beta Window"}));
  EXPECT_TRUE(pump_until([&] { return titles(beta.pid) == std::vector<std::string>{"Beta Window"}; }))
      << "an app that hangs held up the listing of the others";
  EXPECT_EQ(titles(alpha.pid), std::vector<std::string>{"Alpha One"});
  kill(alpha.pid, SIGCONT);
}

// The accessibility bus is started on demand by the session bus; a bus
// without the service file gets the launcher started by hand.
bool accessibility_bus_ready() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  auto ask = [&] {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  };
  bool ready = ask();
  if (!ready && fs::exists("/usr/libexec/at-spi-bus-launcher")) {
    const gchar* argv[] = {"/usr/libexec/at-spi-bus-launcher", nullptr};
    g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
    ready = pump_until(ask, std::chrono::seconds(5));
  }
  g_object_unref(bus);
  return ready;
}

// For VESK_ATSPI_WAYLAND=1: a weston of the test's own, nested on the
// session's X server (which gives its seat a keyboard, so windows get focus).
GPid g_weston = 0;

bool start_weston() {
  const std::string runtime = g_root + "/runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const gchar* argv[] = {"weston", "--backend=x11-backend.so", "--use-pixman", "--no-config", "--idle-time=0",
                         "--width=1280", "--height=800", "--socket=vesk-atspi", nullptr};
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &g_weston, nullptr))
    return false;
  setenv("WAYLAND_DISPLAY", "vesk-atspi", 1);
  return pump_until([&] { return fs::exists(runtime + "/vesk-atspi"); }, std::chrono::seconds(10));
}

void stop_weston() {
  if (g_weston <= 0) return;
  kill(g_weston, SIGTERM);
  waitpid(g_weston, nullptr, 0);
}

bool prepare() {
  std::string pattern = (fs::temp_directory_path() / "vesk-atspi-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return false;
  g_root = pattern;
  g_fixture = (fs::read_symlink("/proc/self/exe").parent_path() / "vesk_titled_window").string();
  g_helper = std::string(VESK_BUNDLE_DIR) + "/lib/vesk/vesk-atspi-windows";
  setenv("XDG_DATA_HOME", (g_root + "/data").c_str(), 1);
  const fs::path apps = g_root + "/data/applications";
  fs::create_directories(apps);
  std::ofstream(apps / "vesk-alpha.desktop")
      << "[Desktop Entry]\nType=Application\nName=Vesk Alpha\nExec=/bin/true\nStartupWMClass=VeskAlpha\n";
  std::ofstream(apps / "vesk-beta.desktop")
      << "[Desktop Entry]\nType=Application\nName=Vesk Beta\nExec=/bin/true\nStartupWMClass=VeskBeta\n";
  return fs::exists(g_helper);
}

}  // namespace
}  // namespace vesk::atspi_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "integration_atspi needs a private session (scripts/session.sh)\n");
    return 1;
  }
  if (!vesk::atspi_test::prepare()) {
    std::fprintf(stderr, "integration_atspi: no helper or no temporary folder\n");
    return 1;
  }
  if (getenv("VESK_ATSPI_WAYLAND") && !vesk::atspi_test::start_weston()) {
    std::fprintf(stderr, "integration_atspi: weston did not start\n");
    return 1;
  }
  if (!vesk::atspi_test::accessibility_bus_ready()) {
    std::fprintf(stderr, "integration_atspi: the accessibility bus did not start\n");
    return 1;
  }
  int status = RUN_ALL_TESTS();
  vesk::atspi_test::stop_weston();
  std::filesystem::remove_all(vesk::atspi_test::g_root);
  return status;
}
