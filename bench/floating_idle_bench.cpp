// The floating button's cost while nothing changes: main loop wake-ups,
// redraws and whether a frame-clock tick is still running during an idle
// stretch once the button has faded in; then the redraws one press and
// release draw, and the time each of them took.
//   scripts/session.sh build/bin/floating_idle_bench [SECONDS]
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "base/manual_loop.h"
#include "bridge/host.h"
#include "linux/floating_button_gtk.h"
#include "linux/x11/ptr.h"
#include "presence/floating_button.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesk;

// A workspace window that is closed: the button's reason to show.
class ClosedWindow final : public platform::Window {
 public:
  void set_events(platform::WindowEvents) override {}
  void set_title(const std::string&) override {}
  void present() override {}
  bool visible() const override { return false; }
  bool minimized() const override { return false; }
  void minimize() override {}
  void unminimize() override {}
  void zoom() override {}
  bool resizable() const override { return true; }
  platform::Rect frame() const override { return {}; }
  void move_to(double, double) override {}
  platform::Rect work_area() const override { return {}; }
  void close() override {}
  bool sheet_attached() const override { return false; }
};

class NoView final : public platform::WebView {
 public:
  std::string uri() const override { return "vesk://app/"; }
  void evaluate(const std::string&) override {}
  void evaluate(const std::string&, std::function<void(std::optional<Json>)> done) override { done(std::nullopt); }
  void load(const std::string&) override {}
  void reload() override {}
};

class BenchHost : public bridge::Host {
 public:
  EventLoop& loop() override { return loop_; }
  bridge::Router& router() override { return router_; }
  bridge::Settings& settings() override { return settings_; }
  const std::optional<std::string>& profile() const override { return profile_; }
  std::string localized(std::string_view key) const override { return std::string(key); }
  bridge::WebViews web_views() const override { return {const_cast<NoView*>(&view_), nullptr, nullptr}; }
  platform::Window* window_of(const platform::WebView* v) const override {
    return v == &view_ ? const_cast<ClosedWindow*>(&window_) : nullptr;
  }
  void add_observer(bridge::ShellObserver&) override {}
  void remove_observer(bridge::ShellObserver&) override {}

 private:
  ManualLoop loop_;
  bridge::Router router_;
  bridge::Settings settings_;
  std::optional<std::string> profile_;
  NoView view_;
  ClosedWindow window_;
};

// Turns the loop until `done` or `seconds` pass; counts the turns.
int turn(
    double seconds, const std::function<bool()>& done = [] { return false; }) {
  bool over = false;
  const guint stop = g_timeout_add(
      static_cast<guint>(seconds * 1000),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  int turns = 0;
  while (!over && !done()) {
    g_main_context_iteration(nullptr, TRUE);
    ++turns;
  }
  if (!over) g_source_remove(stop);
  return turns;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  gtk_init(&argc, &argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  BenchHost host;
  host.settings().register_defaults({{"presence.floatingButton", true}});
  linux_ui::GtkFloatingButton* window = nullptr;
  presence::FloatingButton button(host, {[&] {
                                           auto w = std::make_unique<linux_ui::GtkFloatingButton>();
                                           window = w.get();
                                           return w;
                                         },
                                         [] {}, nullptr});
  button.show_companion("Vesk", "Thinking");
  button.update();
  turn(3, [&] { return window->opacity() == 1 && !window->animating(); });
  // Let the first exposure and the window manager settle.
  turn(0.5);

  const auto draws = window->draws();
  // One wake-up is the bench's own stop timer.
  const int turns = turn(seconds) - 1;
  std::printf("idle for %.1f s: %d main loop wake-ups, %llu redraws, frame-clock tick running: %s\n", seconds, turns,
              static_cast<unsigned long long>(window->draws() - draws), window->animating() ? "yes" : "no");

  // One press and release on the pill through XTest.
  vesk::linux_ui::DisplayPtr x(XOpenDisplay(nullptr));
  if (!x) return 0;
  const auto f = window->frame();
  XTestFakeMotionEvent(x.get(), -1, int(f.x + f.width / 2), int(f.y + 33), CurrentTime);
  XTestFakeButtonEvent(x.get(), 1, True, CurrentTime);
  XFlush(x.get());
  turn(0.3);
  XTestFakeButtonEvent(x.get(), 1, False, CurrentTime);
  XFlush(x.get());
  const auto before = window->draws();
  const auto start = Clock::now();
  turn(3, [&] { return !window->animating(); });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("release feedback: %llu redraws over %.0f ms, then idle (tick running: %s)\n",
              static_cast<unsigned long long>(window->draws() - before), ms, window->animating() ? "yes" : "no");
  return 0;
}
