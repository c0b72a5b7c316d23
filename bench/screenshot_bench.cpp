// Times the whole "mac_screenshot" tool (capture, paint-over, scale, JPEG,
// base64, JSON) on the X server in $DISPLAY, next to the usual shell pipeline
// of Linux computer-use demos: scrot to a PNG, then ImageMagick's convert
// down to 1366 pixels wide.
//
//   screenshot_bench [--runs N] [--shell-runs N] [--save FILE.jpg]
//
// The screen is first covered with a window full of text and colour, so the
// encoder sees something like a desktop rather than an empty background.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "computer/tools.h"
#include "linux/glib_loop.h"
#include "linux/x11/apps.h"
#include "linux/x11/input.h"
#include "linux/x11/screen.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall-clock milliseconds on the steady clock, so changes to the system clock cannot skew a timed
// run.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
  double median, min, max;
};

// Sorts its own copy of the samples; for an even count the median averages the two middle values,
// e.g. {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. Callers pass at least one
// sample, since runs is at least 1 and shell stats are taken only when shell_runs > 0.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// A window over the whole screen with lines of text in several colours on
// bands of background, a stand-in for a busy desktop.
Window cover_screen(Display* d) {
  const int screen = DefaultScreen(d);
  const int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
  XSetWindowAttributes attrs{};
  // override_redirect keeps the window manager from placing or decorating the window, so it covers
  // the screen from 0,0.
  attrs.override_redirect = True;
  attrs.background_pixel = WhitePixel(d, screen);
  Window w = XCreateWindow(d, RootWindow(d, screen), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, w);
  // Waits for the server to map and raise the window before the first drawing request.
  XSync(d, False);
  GC gc = XCreateGC(d, w, 0, nullptr);
  const unsigned long backgrounds[] = {0xffffff, 0xf3f3f3, 0xe8f0fe, 0x202124, 0xfff8e1};
  const unsigned long inks[] = {0x000000, 0x1a73e8, 0xd93025, 0x188038, 0x5f6368};
  static const char* kWords[] = {"screenshot", "assistant", "window", "pixel", "desktop", "keyboard",
                                 "document", "calendar", "the", "of", "and", "a", "Vesk", "12:45", "README.md"};
  // A fixed seed and a linear congruential step make every run draw the same words and inks, so
  // the encoder sees the same picture each time.
  unsigned seed = 12345;
  // Bands are 180 pixels tall, and the last one is clipped at the screen's bottom; text lines
  // start 16 pixels into a band and follow every 15 pixels until the band or the screen ends.
  for (int band = 0; band * 180 < height; ++band) {
    XSetForeground(d, gc, backgrounds[band % 5]);
    XFillRectangle(d, w, gc, 0, band * 180, width, 180);
    for (int y = band * 180 + 16; y < std::min(height, (band + 1) * 180); y += 15) {
      int x = 8;
      while (x < width - 80) {
        seed = seed * 1103515245 + 12345;
        const char* word = kWords[(seed >> 16) % 15];
        // Bands using background index 3 get one fixed ink instead of a random one.
        XSetForeground(d, gc, band % 5 == 3 ? 0xe8eaed : inks[(seed >> 8) % 5]);
        XDrawString(d, w, gc, x, y, word, static_cast<int>(std::strlen(word)));
        // Advances about 7 pixels per character plus one gap; no new word starts within 80 pixels
        // of the right edge.
        x += 7 * static_cast<int>(std::strlen(word)) + 7;
      }
    }
  }
  XFreeGC(d, gc);
  // Flushes all drawing so the screen holds the picture before the first capture.
  XSync(d, False);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50, shell_runs = 15;
  std::string save;
  // Options are read as flag and value pairs: a trailing flag without a value is ignored, and an
  // unknown flag is skipped with its value. --runs is clamped to at least 1, and --shell-runs to
  // at least 0, where 0 skips the shell pipeline.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--shell-runs")) shell_runs = std::max(0, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--save")) save = argv[i + 1];
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "screenshot_bench: needs an X server in $DISPLAY\n");
    return 1;
  }
  std::printf("display %s, %dx%d\n", DisplayString(d), DisplayWidth(d, DefaultScreen(d)),
              DisplayHeight(d, DefaultScreen(d)));
  // The returned window is not kept; it stays up until the display connection closes.
  cover_screen(d);

  using namespace vesk;
  linux_ui::GlibLoop loop;
  linux_ui::X11Screen screen(loop);
  linux_ui::X11Apps apps;
  linux_ui::X11Input input;
  computer::ToolState state{loop, screen, input, apps};
  computer::ToolContext ctx{state, {}};

  // Each call drives the GLib main context until the screenshot task is done, so the timing covers
  // the tool's asynchronous steps too.
  auto take = [&] {
    auto task = computer::screenshot(ctx, Json::object());
    while (!task.done()) g_main_context_iteration(nullptr, TRUE);
    return task.result();
  };

  std::vector<double> tool;
  std::vector<double> blocked_tool;
  computer::Output last;
  take();  // warm up: connection, shared memory, encoder
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    last = take();
    tool.push_back(ms_since(start));
    // A failed capture ends the benchmark with status 1.
    if (!last.ok) {
      std::fprintf(stderr, "screenshot failed: %s\n", last.text.c_str());
      return 1;
    }
  }
  // With a blocked app, the windows are read on both sides of the picture.
  ctx.settings.blocked = {"org.example.Blocked.desktop"};
  // These results are not checked; the saved image and the printed sizes come from the last
  // unblocked run.
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    take();
    blocked_tool.push_back(ms_since(start));
  }
  if (!save.empty()) {
    gsize length = 0;
    // The tool's image is base64 text; decoding it gives the JPEG bytes, which are written
    // unchanged.
    guchar* bytes = g_base64_decode(last.image->c_str(), &length);
    std::ofstream(save, std::ios::binary).write(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
  }

  const Stats s = stats(tool);
  const Stats b = stats(blocked_tool);
  // The JPEG size is derived as three quarters of the base64 length, which can overstate it by up
  // to two padding bytes.
  std::printf("mac_screenshot: %s, JPEG %zu bytes, base64 %zu characters\n", last.text.c_str(),
              last.image->size() * 3 / 4, last.image->size());
  std::printf("mac_screenshot          runs %3d  median %7.2f ms  min %7.2f ms  max %7.2f ms\n", runs, s.median, s.min,
              s.max);
  std::printf("mac_screenshot, 1 block runs %3d  median %7.2f ms  min %7.2f ms  max %7.2f ms\n", runs, b.median,
              b.min, b.max);

  if (shell_runs > 0) {
    char dir[] = "/tmp/vesk-shot-bench.XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so dir then holds the real directory used in the
    // command.
    if (!mkdtemp(dir)) return 1;
    const std::string command = std::string("scrot -o ") + dir + "/x.png && convert " + dir + "/x.png -resize 1366x " +
                                dir + "/y.png";
    std::vector<double> shell;
    for (int i = 0; i < shell_runs; ++i) {
      const auto start = Clock::now();
      // The whole pipeline runs in one sh -c, so each time includes starting the shell, scrot and
      // convert; any nonzero status stops the benchmark.
      const int rc = std::system(("sh -c '" + command + "'").c_str());
      shell.push_back(ms_since(start));
      if (rc != 0) {
        std::fprintf(stderr, "scrot + convert failed (%d)\n", rc);
        return 1;
      }
    }
    std::system((std::string("rm -rf ") + dir).c_str());
    const Stats p = stats(shell);
    std::printf("scrot + convert         runs %3d  median %7.2f ms  min %7.2f ms  max %7.2f ms\n", shell_runs, p.median,
                p.min, p.max);
    // A ratio above 1 means the shell pipeline is slower; e.g. medians of 300 ms and 20 ms print
    // 15.0x.
    std::printf("median ratio (scrot + convert / mac_screenshot): %.1fx\n", p.median / s.median);
  }
  // Closing the connection also takes down the covering window.
  XCloseDisplay(d);
  return 0;
}
