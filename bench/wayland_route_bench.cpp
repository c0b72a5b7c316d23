// The GNOME route's screenshot and input beside the X11 route's, in one run:
//
//   scripts/session.sh --wayland mutter build/bin/wayland_route_bench [--runs N]
//
// The session holds both an X server (Xvfb, for the X11 figures) and a
// headless mutter (for the GNOME figures). Printed: the whole "mac_screenshot"
// tool with the screen cast open (median), the first screenshot of a task
// (the session opened from closed, the first frame, the encoding), and the
// time an input event takes until mutter has handled it; for X11 the tool's
// median and the time to post and flush one event.
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "computer/tools.h"
#include "linux/glib_loop.h"
#include "linux/gnome/input.h"
#include "linux/gnome/remote_session.h"
#include "linux/gnome/screen.h"
#include "linux/unavailable_route.h"
#include "linux/x11/apps.h"
#include "linux/x11/input.h"
#include "linux/x11/screen.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesk;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

computer::Output take(computer::ToolContext& ctx) {
  auto task = computer::screenshot(ctx, Json::object());
  while (!task.done()) g_main_context_iteration(nullptr, TRUE);
  return task.result();
}

// Waits until mutter has answered a call sent after everything before it:
// the session's calls are handled in order.
void round_trip(linux_ui::GnomeRemoteSession& session) {
  bool done = false;
  session.call_session("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0),
                       [&done](GVariant*, GUnixFDList*) { done = true; });
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  if (!std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "wayland_route_bench: run it in scripts/session.sh --wayland mutter\n");
    return 1;
  }
  linux_ui::GlibLoop loop;

  // X11: the tool on the session's X server, and one posted event.
  {
    linux_ui::X11Screen screen(loop);
    linux_ui::X11Apps apps;
    linux_ui::X11Input input;
    computer::ToolState state{loop, screen, input, apps};
    computer::ToolContext ctx{state, {}};
    take(ctx);
    std::vector<double> shots, events;
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      if (!take(ctx).ok) return 1;
      shots.push_back(ms_since(start));
    }
    for (int i = 0; i < runs * 10; ++i) {
      const auto start = Clock::now();
      input.move({100.0 + i % 50, 100});
      input.flush();
      events.push_back(ms_since(start));
    }
    std::printf("x11    mac_screenshot median %7.2f ms   input event median %6.3f ms\n", median(shots),
                median(events));
  }

  // GNOME: a session of its own, opened by the first screenshot of a task.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::vector<double> firsts;
  for (int task = 0; task < std::max(3, runs / 10); ++task) {
    linux_ui::GnomeRemoteSession session(loop, bus);
    linux_ui::GnomeScreen screen(loop, session);
    linux_ui::GnomeInput input(loop, session);
    linux_ui::WindowlessApps apps(loop);
    computer::ToolState state{loop, screen, input, apps};
    computer::ToolContext ctx{state, {}};
    const auto start = Clock::now();
    if (!take(ctx).ok) {
      std::fprintf(stderr, "the first GNOME screenshot failed\n");
      return 1;
    }
    firsts.push_back(ms_since(start));
  }
  linux_ui::GnomeRemoteSession session(loop, bus);
  linux_ui::GnomeScreen screen(loop, session);
  linux_ui::GnomeInput input(loop, session);
  linux_ui::WindowlessApps apps(loop);
  computer::ToolState state{loop, screen, input, apps};
  computer::ToolContext ctx{state, {}};
  take(ctx);
  std::vector<double> shots, events, typing;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!take(ctx).ok) return 1;
    shots.push_back(ms_since(start));
  }
  for (int i = 0; i < runs * 10; ++i) {
    const auto start = Clock::now();
    input.move({100.0 + i % 50, 100});
    round_trip(session);
    events.push_back(ms_since(start));
  }
  const std::u16string forty = u"The quick brown fox jumps over the dog 1";
  for (int i = 0; i < std::max(3, runs / 5); ++i) {
    const auto start = Clock::now();
    input.type(forty);
    round_trip(session);
    typing.push_back(ms_since(start));
  }
  std::printf("gnome  mac_screenshot median %7.2f ms   first of a task median %7.2f ms\n", median(shots),
              median(firsts));
  std::printf("gnome  input event (until mutter handled it) median %6.3f ms   type 40 characters median %7.2f ms\n",
              median(events), median(typing));
  return 0;
}
