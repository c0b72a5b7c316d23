// Time from a global hot key press (sent through XTest by another X client)
// to the quick chat panel being mapped on screen, through the real grab, the
// shortcut dispatch on the loop and the panel: once for the first summon
// (the panel is made then), then for summons of the panel already made.
// The animations' frame rate is quick_slide_bench's.
//   scripts/session.sh build/bin/hot_key_bench [ITERATIONS]
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "linux/glib_loop.h"
#include "linux/quick_panel_gtk.h"
#include "linux/x11/hot_keys.h"
#include "linux/x11/ptr.h"
#include "presence/quick_chat_controller.h"
#include "presence/shortcuts.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vesk;

// A host with only what the panel asks of it.
class BenchHost : public bridge::Host {
 public:
  explicit BenchHost(EventLoop& loop) : loop_(loop) {}
  EventLoop& loop() override { return loop_; }
  bridge::Router& router() override { return router_; }
  bridge::Settings& settings() override { return settings_; }
  const std::optional<std::string>& profile() const override { return profile_; }
  std::string localized(std::string_view key) const override { return std::string(key); }
  bridge::WebViews web_views() const override { return {}; }
  platform::Window* window_of(const platform::WebView*) const override { return nullptr; }
  void add_observer(bridge::ShellObserver&) override {}
  void remove_observer(bridge::ShellObserver&) override {}

 private:
  EventLoop& loop_;
  bridge::Router router_;
  bridge::Settings settings_;
  std::optional<std::string> profile_;
};

// Turns the loop until `done`; false after 10 s without it.
bool turn_until(const std::function<bool()>& done) {
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  // A wake-up now and then, so a wait for something that never comes ends.
  const guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < give_up) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  gtk_init(&argc, &argv);
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 30;
  GtkApplication* app = gtk_application_new("app.vesk.desktop.hotkeybench", G_APPLICATION_NON_UNIQUE);
  g_application_register(G_APPLICATION(app), nullptr, nullptr);

  linux_ui::GlibLoop loop;
  BenchHost host(loop);
  // Control+Option+Space: Option+Space alone is openbox's in the session.
  host.settings().set({{"quickChat.keyCode", 49}, {"quickChat.modifiers", 2048 | 4096}});
  linux_ui::X11HotKeys hot_keys;
  linux_ui::GtkQuickPanel* panel = nullptr;
  presence::QuickChatController quick(host, {[&] {
                                               auto p = std::make_unique<linux_ui::GtkQuickPanel>(app);
                                               panel = p.get();
                                               return p;
                                             },
                                             [](platform::Window&) { return nullptr; }, nullptr});
  presence::Shortcuts shortcuts(loop, host.settings(), hot_keys, [](std::string_view k) { return std::string(k); });
  shortcuts.set_actions({.toggle_quick_chat = [&] { quick.toggle(); }, .quick_dictate = nullptr});
  shortcuts.register_hot_keys();
  if (!shortcuts.state("quickChat")["registered"].get<bool>()) {
    std::fprintf(stderr, "the shortcut did not register\n");
    return 1;
  }

  linux_ui::DisplayPtr other(XOpenDisplay(nullptr));
  Display* d = other.get();
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), alt = XKeysymToKeycode(d, XK_Alt_L),
                space = XKeysymToKeycode(d, XK_space);
  auto press = [&] {
    for (KeyCode k : {ctrl, alt, space}) XTestFakeKeyEvent(d, k, True, CurrentTime);
    for (KeyCode k : {space, alt, ctrl}) XTestFakeKeyEvent(d, k, False, CurrentTime);
    XSync(d, False);
  };
  auto mapped = [&] { return panel && gtk_widget_get_mapped(GTK_WIDGET(panel->gtk())); };

  std::vector<double> times;
  double first = 0;
  for (int i = 0; i <= iterations; ++i) {
    const auto start = Clock::now();
    press();
    if (!turn_until(mapped)) {
      std::printf("the panel did not appear after press %d\n", i);
      return 1;
    }
    const double took = ms(Clock::now() - start);
    if (i == 0) {
      first = took;
    } else {
      times.push_back(took);
    }
    // Let the slide finish before the panel hides again.
    turn_until([&] { return panel && panel->opacity() == 1; });
    quick.hide();
    turn_until([&] { return !mapped(); });
  }
  std::sort(times.begin(), times.end());
  std::printf("hot key to panel mapped, first summon: %.1f ms\n", first);
  if (!times.empty()) {
    std::printf("hot key to panel mapped, panel made: median %.1f ms, min %.1f ms, max %.1f ms (%zu runs)\n",
                times[times.size() / 2], times.front(), times.back(), times.size());
  }
  return 0;
}
