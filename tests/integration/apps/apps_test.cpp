// "mac_apps" and "mac_open" on a real X server with openbox and real GIO.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After the test library, whose own names Xlib's macros (None) would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "computer/tools.h"
#include "linux/glib_loop.h"
#include "linux/x11/apps.h"
#include "session.h"

namespace vesk::apps_test {
namespace {
namespace fs = std::filesystem;
using platform::RunningApp;

// Each test gets its own GLib loop and X11 app tracker on the session's X server; computer tools
// run through ctx, whose settings the tests change to block apps and folders.
class AppsOnX11 : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every started or launched fixture pid is stopped, so its windows do not show up in the next
    // test's listings.
    for (int pid : pids) stop(pid);
  }

  // Starts a fixture and waits until the desktop lists its windows.
  int start(const std::string& klass, const std::vector<std::string>& titles) {
    // The wait below needs the tracker to see exactly one window per title, so an empty title
    // still counts as a window.
    int pid = start_windows(klass, titles);
    EXPECT_GT(pid, 0) << klass;
    pids.push_back(pid);
    EXPECT_TRUE(pump_until([&] { return find(pid) && find(pid)->windows.size() == titles.size(); })) << klass;
    return pid;
  }

  // Takes a fresh snapshot on each call, so a returned copy goes stale once its process exits.
  std::optional<RunningApp> find(int pid) {
    for (auto& app : apps.running()) {
      if (app.pid == pid) return app;
    }
    return std::nullopt;
  }

  // The apps tool returns JSON text, parsed here so fields can be compared.
  Json run_apps() { return Json::parse(computer::apps(ctx).text); }

  computer::Output run_open(const std::string& target) {
    // open completes on the loop; if the wait times out, a default-constructed Output comes back.
    auto task = computer::open(ctx, target);
    EXPECT_TRUE(pump_until([&] { return task.done(); })) << target;
    return task.done() ? task.result() : computer::Output{};
  }

  linux_ui::GlibLoop loop;
  UnusedScreen screen;
  testing::UnusedInput input;
  linux_ui::X11Apps apps;
  computer::ToolState state{loop, screen, input, apps};
  computer::ToolContext ctx{state, {}};
  std::vector<int> pids;
};

TEST_F(AppsOnX11, ListsAppsAndWindowsFrontToBackAndLeavesBlockedOut) {
  // Alpha starts first with three windows, one untitled, so beta's window is the newest.
  int alpha = start("VeskAlpha", {"Alpha One", "", "Alpha Top"});
  int beta = start("VeskBeta", {"Beta Window"});
  // The window manager gives the newest window the focus a moment after it
  // is listed.
  ASSERT_TRUE(pump_until([&] {
    auto front = apps.frontmost();
    return front && front->pid == beta;
  }));

  auto listed = apps.running();
  ASSERT_GE(listed.size(), 2u);
  // Running apps are ordered front to back: beta leads, and beta's top window has a smaller depth
  // than alpha's.
  EXPECT_EQ(listed[0].pid, beta);
  EXPECT_EQ(listed[0].id, "vesk-beta.desktop");
  EXPECT_EQ(listed[1].pid, alpha);
  EXPECT_EQ(listed[1].id, "vesk-alpha.desktop");
  ASSERT_EQ(listed[1].windows.size(), 3u);
  EXPECT_LT(listed[0].windows[0].depth, listed[1].windows[0].depth);

  auto json = run_apps();
  // The tool reports display names; the window list runs front to back across apps and leaves out
  // the title key for the untitled window.
  EXPECT_EQ(json["apps"], (Json{"Vesk Beta", "Vesk Alpha"}));
  EXPECT_EQ(json["frontmost_app"], "Vesk Beta");
  EXPECT_EQ(json["windows"], (Json{{{"app", "Vesk Beta"}, {"title", "Beta Window"}},
                                   {{"app", "Vesk Alpha"}, {"title", "Alpha Top"}},
                                   {{"app", "Vesk Alpha"}},
                                   {{"app", "Vesk Alpha"}, {"title", "Alpha One"}}}));

  // Blocking beta by desktop id removes it from both lists, and with the frontmost app blocked
  // frontmost_app is empty rather than falling back to alpha.
  ctx.settings.blocked = {"vesk-beta.desktop"};
  json = run_apps();
  EXPECT_EQ(json["apps"], (Json{"Vesk Alpha"}));
  EXPECT_EQ(json["frontmost_app"], "");
  EXPECT_EQ(json["windows"].size(), 3u);
  EXPECT_EQ(json["windows"][0]["app"], "Vesk Alpha");
}

TEST_F(AppsOnX11, ActivatesAnAppAndReportsActivations) {
  int alpha = start("VeskAlpha", {"Alpha Only"});
  int beta = start("VeskBeta", {"Beta Only"});
  // Start from beta in front: the window manager may still be handing focus
  // to the window it mapped last.
  ASSERT_TRUE(apps.activate(*find(beta)));
  ASSERT_TRUE(pump_until([&] {
    auto f = apps.frontmost();
    return f && f->pid == beta;
  }));
  std::vector<RunningApp> reported;
  // Watching starts once beta is in front, so the reports awaited below come from activating
  // alpha.
  apps.watch_activations([&](const RunningApp& app) { reported.push_back(app); });

  ASSERT_TRUE(apps.activate(*find(alpha)));
  ASSERT_TRUE(pump_until([&] { return !reported.empty() && reported.back().pid == alpha; }));
  EXPECT_EQ(reported.back().id, "vesk-alpha.desktop");
  EXPECT_EQ(reported.back().name, "Vesk Alpha");
  ASSERT_TRUE(apps.frontmost());
  EXPECT_EQ(apps.frontmost()->pid, alpha);
  // Activation also moves alpha to the head of the running list.
  EXPECT_EQ(apps.running().front().pid, alpha);

  // An app that has gone is no longer running and cannot be activated.
  auto gone = *find(beta);
  stop(beta);
  ASSERT_TRUE(pump_until([&] { return !find(beta); }));
  EXPECT_FALSE(apps.is_running(gone));
  EXPECT_FALSE(apps.activate(gone));
  EXPECT_TRUE(apps.is_running(*find(alpha)));
}

TEST_F(AppsOnX11, OpensAFileWithItsDefaultHandler) {
  const auto& s = session();
  fs::create_directories(s.root + "/files");
  std::string document = s.root + "/files/report.vesktest";
  std::ofstream(document) << "hello";
  fs::create_symlink(document, s.root + "/files/report-link.vesktest");
  // Removed so that only this run's handler can recreate it; the fixture handler records there the
  // path it opened.
  fs::remove(s.record);

  // The target goes through ".." and a symlink, yet both the reply and the handler see the link's
  // real target.
  auto out = run_open(s.root + "/files/../files/report-link.vesktest");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(Json::parse(out.text)["opened"], document);
  ASSERT_TRUE(pump_until([&] { return fs::exists(s.record); }));
  std::stringstream recorded;
  recorded << std::ifstream(s.record).rdbuf();
  EXPECT_EQ(recorded.str(), document);
}

TEST_F(AppsOnX11, RefusesALinkIntoABlockedFolder) {
  const auto& s = session();
  fs::create_directories(s.root + "/private");
  std::ofstream(s.root + "/private/diary.vesktest") << "secret";
  fs::create_symlink(s.root + "/private/diary.vesktest", s.root + "/diary-link.vesktest");
  fs::remove(s.record);
  // The trailing slash marks the folder; the link itself lies outside it, so the refusal depends
  // on resolving the link to its target.
  ctx.settings.blocked_folders = {s.root + "/private/"};

  auto out = run_open(s.root + "/diary-link.vesktest");
  EXPECT_EQ(out.text, R"({"error":"The person blocked this folder for their assistant.","ok":false})");
  // Give a wrongly started handler time to show itself.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(s.record));
}

TEST_F(AppsOnX11, FindsAnAppByNameInFolderOrderAndLaunchesItOnce) {
  // Surrounding spaces, case and a trailing ".APP" are ignored, and the reply names the cleaned
  // "vesk launcher".
  auto out = run_open("  vesk launcher.APP ");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(Json::parse(out.text)["opened"], "vesk launcher");

  std::optional<RunningApp> launched;
  // Only the id "vesk-launcher-first.desktop" is awaited, and it must already show a window.
  ASSERT_TRUE(pump_until([&] {
    for (auto& app : apps.running()) {
      if (app.id == "vesk-launcher-first.desktop") launched = app;
    }
    return launched && !launched->windows.empty();
  }));
  // Tracked so that TearDown stops the launched process.
  pids.push_back(launched->pid);
  EXPECT_EQ(launched->windows[0].title, "First Launcher");

  // Asked again, the running app comes to the front instead of a second copy.
  ASSERT_TRUE(run_open("Vesk Launcher").ok);
  // A fixed 500 ms wait gives a second copy, if one was started, time to appear before counting.
  pump_until([] { return false; }, std::chrono::milliseconds(500));
  int copies = 0;
  // Any running app whose id begins with "vesk-launcher-" counts as a copy.
  for (auto& app : apps.running()) copies += app.id.starts_with("vesk-launcher-") ? 1 : 0;
  EXPECT_EQ(copies, 1);

  // With that entry blocked, the same name is now refused instead of opened.
  ctx.settings.blocked = {"vesk-launcher-first.desktop"};
  EXPECT_EQ(run_open("Vesk Launcher").text,
            R"({"error":"The person blocked this app for their assistant.","ok":false})");
  EXPECT_EQ(run_open("Vesk Nowhere").text,
            R"({"error":"No app named Vesk Nowhere was found on this Mac.","ok":false})");
}

TEST_F(AppsOnX11, DesktopEntriesFoldersInstalledAppsAndIcons) {
  const auto& s = session();
  // The search order is the data home, then the session's two system folders, then
  // /usr/share/applications.
  EXPECT_EQ(apps.application_folders(),
            (std::vector<std::string>{s.data_home + "/applications", s.system1 + "/applications",
                                      s.system2 + "/applications", "/usr/share/applications"}));

  std::vector<std::string> ids;
  for (const auto& e : apps.desktop_entries(s.data_home + "/applications")) ids.push_back(e.id);
  // Ids carry their subfolder as a prefix ("tools-") and come back sorted; this list still
  // includes the entry that installed() hides.
  EXPECT_EQ(ids, (std::vector<std::string>{"tools-vesk-hidden-tool.desktop", "vesk-alpha.desktop", "vesk-beta.desktop",
                                           "vesk-recorder.desktop"}));

  bool alpha = false, tool = false;
  for (const auto& app : apps.installed()) {
    alpha |= app.id == "vesk-alpha.desktop" && app.name == "Vesk Alpha";
    tool |= app.id == "tools-vesk-hidden-tool.desktop";
  }
  EXPECT_TRUE(alpha);
  EXPECT_FALSE(tool);  // NoDisplay entries are not offered

  // Asked for at 64 pixels, the icon must decode as a 64x64 PNG.
  auto png = apps.app_icon_png("vesk-alpha.desktop", 64);
  ASSERT_TRUE(png);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 64);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 64);
  // The pixbuf was borrowed from the loader, so unreferencing the loader also releases it.
  g_object_unref(loader);
  EXPECT_FALSE(apps.app_icon_png("vesk-beta.desktop", 64));  // no Icon key
}

// The middle of the top-level window of process `pid`, in root pixels.
std::optional<std::pair<int, int>> middle_of_window_of(int pid) {
  // Reads _NET_CLIENT_LIST from the root window, then each client's _NET_WM_PID, and uses the
  // first window that pid owns.
  Display* d = gdk_x11_get_default_xdisplay();
  const Window root = DefaultRootWindow(d);
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  // Xlib returns 32-bit property items as longs, so up to max of them are copied as unsigned long;
  // a failed read or a missing property gives 0.
  auto cardinal = [d](Window w, Atom property, Atom type, unsigned long* out, unsigned long max) -> unsigned long {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1024, False, type, &actual, &format, &count, &after, &data) != Success ||
        !data) {
      return 0;
    }
    // Capped at the caller's buffer: 256 window ids, or a single pid.
    count = std::min(count, max);
    std::copy_n(reinterpret_cast<unsigned long*>(data), count, out);
    XFree(data);
    return count;
  };
  unsigned long windows[256];
  const unsigned long n = cardinal(root, list, XA_WINDOW, windows, 256);
  for (unsigned long i = 0; i < n; ++i) {
    unsigned long owner = 0;
    // Windows without a pid or owned by another process are skipped.
    if (cardinal(windows[i], wm_pid, XA_CARDINAL, &owner, 1) != 1 || static_cast<int>(owner) != pid) continue;
    XWindowAttributes a{};
    XGetWindowAttributes(d, windows[i], &a);
    int x = 0, y = 0;
    Window child = None;
    // Translates the centre of the window's own size into root coordinates, the point used for the
    // hit tests.
    XTranslateCoordinates(d, windows[i], root, a.width / 2, a.height / 2, &x, &y, &child);
    return std::make_pair(x, y);
  }
  return std::nullopt;
}

TEST_F(AppsOnX11, TheOwnerOfTheWindowAtAPointIsTheProcessThatShowsIt) {
  const int other = start("VeskOther", {"Other Window"});
  // A window of this process, over part of the other, and a popup (as a menu
  // is) over the other one's middle.
  GtkWidget* own = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // A 200x120 window at (900, 600) in this process; the checks below need it to miss the other
  // window's middle.
  gtk_window_set_default_size(GTK_WINDOW(own), 200, 120);
  gtk_window_move(GTK_WINDOW(own), 900, 600);
  gtk_widget_show(own);
  // Once the window manager focuses it, this test process is the frontmost app.
  ASSERT_TRUE(pump_until([&] {
    auto front = apps.frontmost();
    return front && front->pid == getpid();
  }));
  int own_x = 0, own_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(own), &own_x, &own_y);
  const auto other_middle = middle_of_window_of(other);
  ASSERT_TRUE(other_middle);

  // (100, 60) from its origin is this window's middle.
  EXPECT_EQ(apps.window_owner_at(own_x + 100, own_y + 60), getpid());
  // The title bar the window manager draws belongs to the window it frames.
  EXPECT_EQ(apps.window_owner_at(own_x + 100, own_y - 4), getpid());
  // Overlapping windows would give the other window's middle to this process and make the checks
  // after this meaningless, so the test stops.
  ASSERT_FALSE(other_middle->first >= own_x && other_middle->first < own_x + 200 && other_middle->second >= own_y &&
               other_middle->second < own_y + 120)
      << "the windows overlap";
  EXPECT_EQ(apps.window_owner_at(other_middle->first, other_middle->second), other);

  GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(popup), 40, 40);
  // The 40x40 popup is centred on the other window's middle by offsetting it by half its size.
  gtk_window_move(GTK_WINDOW(popup), other_middle->first - 20, other_middle->second - 20);
  gtk_widget_show(popup);
  // A popup is override-redirect and unframed, yet the point under it belongs to this process
  // until the popup is destroyed.
  EXPECT_TRUE(pump_until([&] { return apps.window_owner_at(other_middle->first, other_middle->second) == getpid(); }));
  gtk_widget_destroy(popup);
  EXPECT_TRUE(pump_until([&] { return apps.window_owner_at(other_middle->first, other_middle->second) != getpid(); }));
  gtk_widget_destroy(own);

  // Outside every window there is no owner.
  EXPECT_EQ(apps.window_owner_at(-5, -5), 0);
}

}  // namespace
}  // namespace vesk::apps_test
