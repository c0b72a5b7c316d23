// Frame rate of the quick chat panel's slide-in and resize animations, as the
// window's frame clock paces them: each frame of an animation is counted with
// the clock's own frame time, and a gap of more than one refresh interval
// between two frames counts the frames it skipped as dropped.
//   scripts/session.sh build/bin/quick_slide_bench [RUNS]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "linux/quick_panel_gtk.h"

namespace {

using namespace vesk;
using Clock = std::chrono::steady_clock;

// Every frame of the panel's window while the panel animates: the frame
// clock's time of it, in microseconds.
struct FrameLog {
  linux_ui::GtkQuickPanel* panel = nullptr;
  std::uint64_t seen_frames = 0;
  std::vector<std::int64_t> times;
  std::int64_t refresh_us = 0;
};

gboolean on_frame(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* log = static_cast<FrameLog*>(data);
  // The panel's own tick runs in the same frame; a new count means it drew
  // an animation step in this frame.
  if (log->panel->animation_frames() != log->seen_frames) {
    log->seen_frames = log->panel->animation_frames();
    log->times.push_back(gdk_frame_clock_get_frame_time(clock));
    std::int64_t refresh = 0, presentation = 0;
    gdk_frame_clock_get_refresh_info(clock, gdk_frame_clock_get_frame_time(clock), &refresh, &presentation);
    if (refresh > 0) log->refresh_us = refresh;
  }
  return G_SOURCE_CONTINUE;
}

void turn_until(const std::function<bool()>& done) {
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  const guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < give_up) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

struct Figures {
  double fps = 0;
  int frames = 0;
  int dropped = 0;
  double span_ms = 0;
};

Figures measure(const FrameLog& log) {
  Figures f;
  f.frames = static_cast<int>(log.times.size());
  if (f.frames < 2) return f;
  const double span = double(log.times.back() - log.times.front());
  f.span_ms = span / 1000;
  f.fps = (f.frames - 1) / (span / 1e6);
  const double refresh = log.refresh_us > 0 ? double(log.refresh_us) : 1e6 / 60;
  for (std::size_t i = 1; i < log.times.size(); ++i) {
    const double gap = double(log.times[i] - log.times[i - 1]);
    f.dropped += std::max(0, int(std::lround(gap / refresh)) - 1);
  }
  return f;
}

void report(const char* what, std::vector<Figures> runs, double refresh_us) {
  if (runs.empty()) return;
  std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) { return a.fps < b.fps; });
  int dropped = 0, worst = 0;
  for (const auto& r : runs) {
    dropped += r.dropped;
    worst = std::max(worst, r.dropped);
  }
  const auto& median = runs[runs.size() / 2];
  std::printf(
      "%s: median %.1f frames per second (%d frames over %.0f ms), min %.1f, max %.1f; display %.1f Hz; "
      "dropped frames: %d in %zu runs, at most %d in one\n",
      what, median.fps, median.frames, median.span_ms, runs.front().fps, runs.back().fps, 1e6 / refresh_us, dropped,
      runs.size(), worst);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  gtk_init(&argc, &argv);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  GtkApplication* app = gtk_application_new("app.vesk.desktop.slidebench", G_APPLICATION_NON_UNIQUE);
  g_application_register(G_APPLICATION(app), nullptr, nullptr);

  linux_ui::GtkQuickPanel panel(app);
  // A page like quick chat's in the panel, so that each frame repaints it.
  GtkWidget* view = webkit_web_view_new();
  gtk_box_pack_start(GTK_BOX(gtk_bin_get_child(GTK_BIN(panel.gtk()))), view, TRUE, TRUE, 0);
  gtk_widget_show(view);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<body style='margin:0;background:transparent'><div style='margin:8px;height:calc(100vh - "
                            "16px);border-radius:14px;background:#f4f4f6;font:15px sans-serif;padding:12px;box-sizing:"
                            "border-box'>Ask anything<br><textarea style='width:100%'></textarea></div></body>",
                            "about:blank");
  if (panel.reduce_motion()) std::printf("note: animations are off in this session (reduced motion)\n");
  FrameLog log{&panel};
  gtk_widget_add_tick_callback(GTK_WIDGET(panel.gtk()), on_frame, &log, nullptr);

  // The page is loaded in a shown panel before the first run.
  panel.show({700, 700, 520, 204}, {700, 700, 520, 204}, {0.01, platform::Curve::EaseOut});
  turn_until([&] { return loaded && panel.opacity() == 1; });
  panel.fade_out({0.01, platform::Curve::EaseIn});
  turn_until([&] { return !panel.visible(); });

  const platform::Motion settle{0.26, platform::Curve::Settle};
  std::vector<Figures> slides, resizes;
  for (int i = 0; i < runs; ++i) {
    // Slide-in: 10 points up into place while fading in, as a summon does.
    const platform::Rect target{700, 700, 520, 204};
    log.times.clear();
    log.seen_frames = panel.animation_frames();
    panel.show({target.x, target.y + 10, 520, 204}, target, settle);
    turn_until([&] { return panel.opacity() == 1 && panel.frame().y == target.y; });
    slides.push_back(measure(log));

    // Resize: the page grows the panel upwards while it shows.
    log.times.clear();
    log.seen_frames = panel.animation_frames();
    panel.set_frame({target.x, target.y - 196, 520, 400}, settle);
    turn_until([&] { return panel.frame().height == 400; });
    // The last step settles after the curve's overshoot.
    turn_until([&] { return log.times.size() > 1 && panel.frame().height == 400; });
    resizes.push_back(measure(log));

    panel.set_frame(target, std::nullopt);
    panel.fade_out({0.12, platform::Curve::EaseIn});
    turn_until([&] { return !panel.visible(); });
  }
  const double refresh = log.refresh_us > 0 ? double(log.refresh_us) : 1e6 / 60;
  report("slide-in (0.26 s)", slides, refresh);
  report("resize (0.26 s)", resizes, refresh);
  return 0;
}
