// The GNOME route against a real headless mutter: the session probe picks
// it; a screenshot shows a Wayland client's known colours where they are;
// clicks, a drag, a scroll and typed text reach a GTK window; the session
// closes when idle; a mutter that dies fails captures promptly.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "child.h"
#include "linux/display_probe.h"
#include "linux/glib_loop.h"
#include "linux/gnome/input.h"
#include "linux/gnome/remote_session.h"
#include "linux/gnome/screen.h"
#include "linux/route_adapters.h"
#include "support/turn_until.h"

namespace vesk::gnome_test {
namespace {

using namespace std::chrono_literals;
using linux_ui::GnomeInput;
using linux_ui::GnomeRemoteSession;
using linux_ui::GnomeScreen;
using platform::MouseButton;
using platform::Press;
using platform::ScreenPoint;
using testing::pump;
using testing::turn_until;

GDBusConnection* session_bus() {
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

class GnomeRoute : public ::testing::Test {
 protected:
  GnomeRoute() : session(loop, session_bus(), 60s), screen(loop, session), input(loop, session) {}

  // Opens the session before any window appears: the virtual keyboard it
  // brings is what gives a headless seat (and so the window) focus.
  bool open() {
    std::optional<bool> ok;
    session.open([&ok](bool r) { ok = r; });
    return turn_until([&] { return ok.has_value(); }, 30) && *ok;
  }

  std::optional<platform::Capture> capture(platform::DisplayId id) {
    std::optional<std::optional<platform::Capture>> result;
    screen.capture(id, {}, [&result](std::optional<platform::Capture> c) { result = std::move(c); });
    if (!turn_until([&] { return result.has_value(); }, 30)) return std::nullopt;
    return std::move(*result);
  }

  // The line the child prints that starts with `prefix`.
  static std::optional<std::string> wait_line(Child& child, const std::string& prefix, unsigned seconds = 30) {
    std::optional<std::string> found;
    turn_until(
        [&] {
          while (auto l = child.line()) {
            if (l->starts_with(prefix)) {
              found = *l;
              return true;
            }
          }
          return false;
        },
        seconds);
    return found;
  }

  const platform::DisplayInfo& main_display() {
    displays = screen.displays();
    EXPECT_TRUE(displays.has_value());
    for (const auto& d : displays->list)
      if (d.id == displays->main) return d;
    return displays->list.front();
  }

  linux_ui::GlibLoop loop;
  GnomeRemoteSession session;
  GnomeScreen screen;
  GnomeInput input;
  std::optional<platform::Displays> displays;
};

// Blue, green, red of one pixel.
struct Bgr {
  int b, g, r;
};
Bgr at(const platform::Pixels& p, int x, int y) {
  const std::uint8_t* px = p.data + p.stride * static_cast<std::size_t>(y) + static_cast<std::size_t>(x) * 4;
  return {px[0], px[1], px[2]};
}
bool near(Bgr got, Bgr want) {
  return std::abs(got.b - want.b) < 40 && std::abs(got.g - want.g) < 40 && std::abs(got.r - want.r) < 40;
}

TEST_F(GnomeRoute, TheProbeFindsMutterAndChoosesItsRoute) {
  const platform::SessionFacts facts = linux_ui::probe_session(session_bus());
  EXPECT_TRUE(facts.wayland);
  EXPECT_TRUE(facts.mutter_screen_cast);
  EXPECT_TRUE(facts.mutter_remote_desktop);
  EXPECT_FALSE(facts.wlr_screencopy);
  EXPECT_EQ(platform::choose_display_route(facts, linux_ui::offered_routes()), platform::DisplayRoute::gnome);
}

TEST_F(GnomeRoute, TheLayoutComesFromMutter) {
  const auto& main = main_display();
  ASSERT_TRUE(displays);
  const char* wanted = std::getenv("VESK_MUTTER_MONITORS");
  ASSERT_EQ(displays->list.size(), wanted && std::string(wanted).find(' ') != std::string::npos ? 2u : 1u);
  EXPECT_EQ(main.x, 0);
  EXPECT_EQ(main.y, 0);
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 800);
  EXPECT_NE(displays->main, 0u);
  EXPECT_FALSE(screen.cuts_out_windows());
}

TEST_F(GnomeRoute, AScreenshotShowsTheWindowsColoursWhereTheyAre) {
  ASSERT_TRUE(open());
  Child pattern({fixture("vesk_wayland_pattern"), "0"});
  ASSERT_TRUE(wait_line(pattern, "ready"));
  // The cast's next frame shows the window once mutter has drawn it.
  pump(1500);
  const auto& main = main_display();
  const auto shot = capture(main.id);
  ASSERT_TRUE(shot);
  const platform::Pixels& p = shot->pixels;
  ASSERT_EQ(p.width, 1280);
  ASSERT_EQ(p.height, 800);
  EXPECT_TRUE(shot->hidden.empty());
  // The quarters' middles, clear of the pointer drawn into the cast.
  const struct {
    int x, y;
    Bgr colour;
  } expected[] = {{320, 200, {0, 0, 255}}, {960, 200, {0, 255, 0}}, {320, 600, {255, 0, 0}}, {960, 600, {255, 255, 255}}};
  for (const auto& e : expected) {
    const Bgr got = at(p, e.x, e.y);
    EXPECT_TRUE(near(got, e.colour)) << "at " << e.x << "," << e.y << ": " << got.r << " " << got.g << " " << got.b;
  }
  // A second capture while the stream is open comes from the frame it holds.
  const auto again = capture(main.id);
  ASSERT_TRUE(again);
  EXPECT_TRUE(near(at(again->pixels, 960, 600), {255, 255, 255}));
}

class Recorder {
 public:
  explicit Recorder(int monitor)
      : child_({fixture("vesk_input_recorder")}, {"VESK_FIXTURE_FULLSCREEN=" + std::to_string(monitor)}) {}
  Child& child() { return child_; }
  // Lines read so far and those that come within `seconds`, until `done`.
  std::vector<Json> until(const std::function<bool(const Json&)>& done, unsigned seconds = 15) {
    std::vector<Json> lines;
    turn_until(
        [&] {
          while (auto l = child_.line()) {
            auto parsed = parse_json(*l);
            if (!parsed) continue;
            lines.push_back(*parsed);
            if (done(lines.back())) return true;
          }
          return false;
        },
        seconds);
    return lines;
  }

 private:
  Child child_;
};

std::vector<Json> of(const std::vector<Json>& lines, const std::string& event) {
  std::vector<Json> out;
  for (const auto& l : lines)
    if (l.value("event", "") == event) out.push_back(l);
  return out;
}

TEST_F(GnomeRoute, PointerAndKeyboardReachAGtkWindow) {
  ASSERT_TRUE(open());
  Recorder recorder(0);
  const auto ready = recorder.until([](const Json& l) { return l.value("event", "") == "ready"; }, 30);
  ASSERT_FALSE(ready.empty());
  ASSERT_EQ(ready.back().value("event", ""), "ready");
  pump(500);
  const Json pad = ready.back()["pad"];
  // The window covers monitor 0 at the stage's origin: its own coordinates
  // are the stage's.
  const double cx = pad["x"].get<double>() + pad["width"].get<double>() / 2;
  const double cy = pad["y"].get<double>() + pad["height"].get<double>() / 2;

  // A click, then a double click.
  input.move({cx, cy});
  input.button(MouseButton::left, Press::down, {cx, cy}, 1);
  input.button(MouseButton::left, Press::up, {cx, cy}, 1);
  auto lines = recorder.until([](const Json& l) { return l.value("event", "") == "release"; });
  auto presses = of(lines, "press");
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0]["button"], 1);
  EXPECT_NEAR(presses[0]["x"].get<double>(), cx, 1);
  EXPECT_NEAR(presses[0]["y"].get<double>(), cy, 1);

  pump(600);  // apart from the click before, so this pair alone is a double click
  for (int click = 1; click <= 2; ++click) {
    input.button(MouseButton::left, Press::down, {cx, cy}, click);
    input.button(MouseButton::left, Press::up, {cx, cy}, click);
  }
  lines = recorder.until([](const Json& l) { return l.value("event", "") == "press" && l.value("count", 0) == 2; });
  EXPECT_FALSE(of(lines, "press").empty());
  EXPECT_EQ(of(lines, "press").back().value("count", 0), 2);
  recorder.until([](const Json& l) { return l.value("event", "") == "release"; });

  // A right click.
  pump(600);
  input.button(MouseButton::right, Press::down, {cx, cy}, 1);
  input.button(MouseButton::right, Press::up, {cx, cy}, 1);
  lines = recorder.until([](const Json& l) { return l.value("event", "") == "release"; });
  ASSERT_FALSE(of(lines, "press").empty());
  EXPECT_EQ(of(lines, "press").back()["button"], 3);

  // A drag: down at the start, motion with the button held, up at the end.
  const ScreenPoint from{cx - 100, cy - 50};
  const ScreenPoint to{cx + 100, cy + 50};
  input.button(MouseButton::left, Press::down, from, 1);
  for (int step = 1; step <= 12; ++step) {
    input.drag({from.x + (to.x - from.x) * step / 12, from.y + (to.y - from.y) * step / 12}, MouseButton::left);
    pump(16);
  }
  input.button(MouseButton::left, Press::up, to, 1);
  lines = recorder.until([](const Json& l) { return l.value("event", "") == "release"; });
  presses = of(lines, "press");
  ASSERT_FALSE(presses.empty());
  EXPECT_NEAR(presses.back()["x"].get<double>(), from.x, 1);
  EXPECT_NEAR(presses.back()["y"].get<double>(), from.y, 1);
  bool held_motion = false;
  for (const auto& m : of(lines, "motion")) held_motion = held_motion || (m.value("state", 0) & 256) != 0;
  EXPECT_TRUE(held_motion) << "no motion with the button held";
  EXPECT_NEAR(of(lines, "release").back()["x"].get<double>(), to.x, 1);
  EXPECT_NEAR(of(lines, "release").back()["y"].get<double>(), to.y, 1);

  // A scroll of three lines down (a negative wheel delta).
  input.move({cx, cy});
  input.scroll(-3, 0);
  lines = recorder.until([](const Json&) { return false; }, 2);
  int down = 0, up = 0;
  for (const auto& s : of(lines, "scroll")) {
    down += s.value("direction", "") == "down";
    up += s.value("direction", "") == "up";
  }
  EXPECT_EQ(down, 3);
  EXPECT_EQ(up, 0);

  // Text of several scripts, with characters the keyboard layout lacks.
  const std::u16string text = u"H\u00e9\u20ac\U0001F600 ok";
  std::u16string_view rest = text;
  while (!rest.empty()) {
    const auto progress = input.type(rest.substr(0, 5));
    rest.remove_prefix(std::min(progress.typed, rest.size()));
    if (progress.wait.count() > 0) pump(static_cast<unsigned>(progress.wait.count()));
  }
  input.settle();
  lines = recorder.until([](const Json& l) { return l.value("event", "") == "text" && l.value("text", "") == "Hé€😀 ok"; });
  ASSERT_FALSE(of(lines, "text").empty());
  EXPECT_EQ(of(lines, "text").back().value("text", ""), "Hé€😀 ok");
}

TEST_F(GnomeRoute, TheSessionClosesWhenIdleAndOpensAgainForTheNextTask) {
  GnomeRemoteSession quick(loop, session_bus(), 1s);
  GnomeScreen quick_screen(loop, quick);
  const auto& main = main_display();
  std::optional<std::optional<platform::Capture>> first;
  quick_screen.capture(main.id, {}, [&first](std::optional<platform::Capture> c) { first = std::move(c); });
  ASSERT_TRUE(turn_until([&] { return first.has_value(); }, 30));
  ASSERT_TRUE(*first);
  EXPECT_TRUE(quick.is_open());
  EXPECT_TRUE(turn_until([&] { return !quick.is_open(); }, 10)) << "the session stayed open while idle";
  std::optional<std::optional<platform::Capture>> second;
  quick_screen.capture(main.id, {}, [&second](std::optional<platform::Capture> c) { second = std::move(c); });
  ASSERT_TRUE(turn_until([&] { return second.has_value(); }, 30));
  EXPECT_TRUE(*second);
}

TEST_F(GnomeRoute, TwoOutputsPlaceThePointerOnTheSecondMonitor) {
  const auto& main = main_display();
  if (displays->list.size() < 2) GTEST_SKIP() << "a single monitor in this session";
  const platform::DisplayInfo* other = nullptr;
  for (const auto& d : displays->list)
    if (d.id != main.id) other = &d;
  ASSERT_TRUE(other);
  ASSERT_TRUE(open());
  // The second monitor's window: its own coordinates are the monitor's. The
  // toolkit numbers monitors in an order of its own, so the window says
  // which one it covers.
  std::unique_ptr<Recorder> recorder;
  Json pad;
  int found = -1;
  for (const int index : {1, 0}) {
    auto candidate = std::make_unique<Recorder>(index);
    const auto ready = candidate->until([](const Json& l) { return l.value("event", "") == "ready"; }, 30);
    ASSERT_FALSE(ready.empty());
    ASSERT_EQ(ready.back().value("event", ""), "ready");
    const Json monitor = ready.back()["monitor"];
    if (monitor["x"].get<double>() == other->x && monitor["y"].get<double>() == other->y) {
      pad = ready.back()["pad"];
      found = index;
      recorder = std::move(candidate);
      break;
    }
  }
  ASSERT_TRUE(recorder) << "no window covered the second monitor";
  pump(500);
  const double lx = pad["x"].get<double>() + 40;
  const double ly = pad["y"].get<double>() + 40;
  input.button(MouseButton::left, Press::down, {other->x + lx, other->y + ly}, 1);
  input.button(MouseButton::left, Press::up, {other->x + lx, other->y + ly}, 1);
  const auto lines = recorder->until([](const Json& l) { return l.value("event", "") == "release"; });
  ASSERT_FALSE(of(lines, "press").empty());
  EXPECT_NEAR(of(lines, "press").back()["x"].get<double>(), lx, 1);
  EXPECT_NEAR(of(lines, "press").back()["y"].get<double>(), ly, 1);

  // And its screenshot is its own picture, at its own size.
  Child pattern({fixture("vesk_wayland_pattern"), std::to_string(found)});
  ASSERT_TRUE(wait_line(pattern, "ready"));
  pump(1500);
  const auto shot = capture(other->id);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixels.width, static_cast<int>(other->width));
  EXPECT_TRUE(near(at(shot->pixels, shot->pixels.width / 4, shot->pixels.height / 4), {0, 0, 255}));
}

// Last: it ends the compositor for the rest of this session.
TEST_F(GnomeRoute, AMutterThatDiesMidTaskFailsTheCapturePromptly) {
  const auto& main = main_display();
  ASSERT_TRUE(open());
  const char* pid = std::getenv("VESK_MUTTER_PID");
  ASSERT_TRUE(pid);
  ASSERT_EQ(kill(std::atoi(pid), SIGKILL), 0);
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::optional<platform::Capture>> result;
  // Input into a dead session goes nowhere and blocks nothing.
  input.move({10, 10});
  screen.capture(main.id, {}, [&result](std::optional<platform::Capture> c) { result = std::move(c); });
  ASSERT_TRUE(turn_until([&] { return result.has_value(); }, 20)) << "the capture never answered";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 14s);
  EXPECT_TRUE(turn_until([&] { return !screen.capture_allowed() && !input.allowed(); }, 10));
  // The next task is told the screen is unavailable instead of waiting.
  std::optional<std::optional<platform::Capture>> next;
  screen.capture(main.id, {}, [&next](std::optional<platform::Capture> c) { next = std::move(c); });
  ASSERT_TRUE(turn_until([&] { return next.has_value(); }, 5));
  EXPECT_FALSE(*next);
}

}  // namespace
}  // namespace vesk::gnome_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
