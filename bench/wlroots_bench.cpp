// Times the wlroots route on the sway in $WAYLAND_DISPLAY / $SWAYSOCK
// (scripts/session.sh --wayland sway build/bin/wlroots_bench):
//   - one screencopy grab of the main output, request to pixels in hand;
//   - one input event, sent to seen by a GTK window (the input recorder);
//   - "type" of 40 characters of mixed scripts, sent to the window's text
//     holding all of them.
//
//   wlroots_bench [--runs N]
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "integration/input/recorder.h"
#include "linux/glib_loop.h"
#include "linux/wlroots/route.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void print(const char* what, std::vector<double> v, const char* goal) {
  if (v.empty()) {
    std::printf("%-34s no samples\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  std::printf("%-34s median %7.2f ms  min %7.2f  max %7.2f  (%zu runs; goal %s)\n", what, v[v.size() / 2], v.front(),
              v.back(), v.size(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  unsetenv("DISPLAY");
  setenv("GDK_BACKEND", "wayland", 1);

  vesk::linux_ui::GlibLoop loop;
  auto route = vesk::linux_ui::open_wlroots_route(loop);
  if (!route) {
    std::fprintf(stderr, "wlroots_bench: no wlroots compositor (run it under scripts/session.sh --wayland sway)\n");
    return 1;
  }
  vesk::input_test::Recorder recorder;
  if (recorder.ready().is_null()) {
    std::fprintf(stderr, "wlroots_bench: the input recorder did not start\n");
    return 1;
  }

  auto displays = route->screen->displays();
  if (!displays) return 1;
  std::vector<double> grabs;
  int width = 0, height = 0;
  for (int i = 0; i < runs + 1; ++i) {
    bool done = false;
    const auto start = Clock::now();
    route->screen->capture(displays->main, {}, [&](std::optional<vesk::platform::Capture> c) {
      done = true;
      if (c) width = c->pixels.width, height = c->pixels.height;
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    if (i > 0) grabs.push_back(ms_since(start));  // the first sets up the output's capture
  }
  std::printf("output %dx%d\n", width, height);
  print("screencopy grab", grabs, "<= 30 ms");

  // The window fills the output: any point of its pad reaches it.
  const auto& pad = recorder.ready()["pad"];
  const double x0 = pad["x"].get<double>() + 20, y0 = pad["y"].get<double>() + 20;
  std::vector<double> events;
  recorder.drain(300ms);
  for (int i = 0; i < runs; ++i) {
    recorder.drain(50ms);  // nothing left over from the last move
    const auto start = Clock::now();
    route->input->move({x0 + (i % 2) * 50, y0 + (i % 3) * 30});
    const auto lines = recorder.until([](const vesk::Json& j) { return j.value("event", "") == "motion"; }, 2s);
    if (!lines.empty()) events.push_back(ms_since(start));
  }
  print("input event, sent to seen", events, "<= 5 ms");

  const std::u16string text = u"Hé€😀 ok Ωμέγα Привет 你好 مرحبا ✓ 1234567!";
  std::string want;
  {
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()), glong(text.size()), nullptr, nullptr,
                                  nullptr);
    want = utf8;
    g_free(utf8);
  }
  std::vector<double> typing;
  for (int i = 0; i < std::max(3, runs / 5); ++i) {
    recorder.send("clear");
    recorder.until([](const vesk::Json& j) { return j.value("event", "") == "cleared"; }, 2s);
    const auto start = Clock::now();
    route->input->type(text);
    route->input->settle();
    const auto lines = recorder.until(
        [&](const vesk::Json& j) { return j.value("event", "") == "text" && j.value("text", "") == want; }, 10s);
    if (!lines.empty() && lines.back().value("text", "") == want) typing.push_back(ms_since(start));
  }
  std::printf("typed %zu UTF-16 units\n", text.size());
  print("type 40 characters, sent to seen", typing, "<= 150 ms");
  return 0;
}
