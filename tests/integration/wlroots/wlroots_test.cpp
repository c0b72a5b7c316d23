// The wlroots route against a real headless sway (scripts/session.sh
// --wayland sway): screenshots show test windows' colours where the layout
// puts them, on one output, a scaled one and beside a second; input reaches a
// GTK window at the right places and types any character; sway's window tree
// names the test windows; a blocked app's window is cut out; sway killed
// in the middle fails cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "integration/input/recorder.h"
#include "linux/glib_loop.h"
#include "linux/wlroots/route.h"

extern char** environ;

namespace vesk::linux_ui {
namespace {

using namespace std::chrono_literals;
using platform::Capture;
using platform::DisplayInfo;
using platform::MouseButton;
using platform::Press;
using platform::ScreenPoint;

constexpr const char* kBlockedId = "vesk-test-blocked.desktop";
std::filesystem::path g_data_home;

// Runs the GLib loop until `done` holds or `limit` passes.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

std::string swaymsg(const std::string& command) {
  gchar* out = nullptr;
  const std::string line = "swaymsg " + command;
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) return {};
  g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr, nullptr, nullptr);
  g_strfreev(argv);
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

// A child process, ended with the object.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  int pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

std::string fixture(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

struct Bgr {
  int b, g, r;
};

Bgr pixel(const Capture& c, int x, int y) {
  const std::uint8_t* p = c.pixels.data + std::size_t(y) * c.pixels.stride + std::size_t(x) * 4;
  return {p[0], p[1], p[2]};
}

bool near(Bgr got, int r, int g, int b) {
  return std::abs(got.r - r) <= 8 && std::abs(got.g - g) <= 8 && std::abs(got.b - b) <= 8;
}

class Wlroots : public ::testing::Test {
 protected:
  void SetUp() override {
    route_ = open_wlroots_route(loop_);
    const char* display = std::getenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(route_) << "no wlroots route on " << (display ? display : "(no WAYLAND_DISPLAY)");
    ASSERT_TRUE(route_->sway);
  }

  void TearDown() override {
    route_.reset();
    // Every test starts from one plain output.
    swaymsg("output HEADLESS-1 scale 1 position 0 0");
    swaymsg("focus output HEADLESS-1");
  }

  std::optional<Capture> capture(platform::DisplayId id, const std::set<std::string>& blocked = {}) {
    std::optional<std::optional<Capture>> result;
    route_->screen->capture(id, blocked, [&](std::optional<Capture> c) { result = std::move(c); });
    EXPECT_TRUE(spin_until([&] { return result.has_value(); }, 10s)) << "the capture never finished";
    return result ? std::move(*result) : std::nullopt;
  }

  const DisplayInfo* display_at(const platform::Displays& d, double x, double y) {
    for (const auto& info : d.list)
      if (info.x == x && info.y == y) return &info;
    return nullptr;
  }

  // Waits until sway's tree holds a visible window of `app_id`.
  std::optional<WlrWindow> window_of(const std::string& app_id) {
    std::optional<WlrWindow> found;
    spin_until(
        [&] {
          std::optional<WlrWindowSource::Listing> listing;
          route_->windows->refresh([&](WlrWindowSource::Listing l) { listing = std::move(l); });
          spin_until([&] { return listing.has_value(); }, 5s);
          if (listing && *listing)
            for (const auto& w : **listing)
              if (w.app_id == app_id && w.visible) found = w;
          return found.has_value();
        },
        15s);
    return found;
  }

  // Moves the window of `app_id` to (x, y) on the layout and waits until
  // sway's tree says it is there.
  std::optional<WlrWindow> place(const std::string& app_id, int x, int y) {
    if (!window_of(app_id)) return std::nullopt;
    swaymsg("[app_id=\"" + app_id + "\"] move absolute position " + std::to_string(x) + " " + std::to_string(y));
    std::optional<WlrWindow> at;
    spin_until(
        [&] {
          at = window_of(app_id);
          return at && at->rect && at->rect->x == x && at->rect->y == y;
        },
        10s);
    return at && at->rect && at->rect->x == x ? at : std::nullopt;
  }

  std::string describe(const std::optional<platform::Displays>& d) {
    if (!d) return "no displays";
    std::string out;
    for (const auto& i : d->list)
      out += std::to_string(i.x) + "," + std::to_string(i.y) + " " + std::to_string(i.width) + "x" +
             std::to_string(i.height) + "; ";
    return out;
  }

  // Takes pictures until the pattern shows at `place` (logical units on the
  // output) or time runs out; the client may need a few frames to draw.
  std::optional<Capture> pattern_shot(platform::DisplayId id, platform::PixelRect place, double scale,
                                      const std::set<std::string>& blocked = {}) {
    std::optional<Capture> shot;
    spin_until(
        [&] {
          shot = capture(id, blocked);
          if (!shot) return false;
          const int qx = int((place.x + place.width / 4.0) * scale), qy = int((place.y + place.height / 4.0) * scale);
          return near(pixel(*shot, qx, qy), 255, 0, 0);
        },
        15s);
    return shot;
  }

  void expect_pattern(const Capture& shot, platform::PixelRect place, double scale) {
    const struct {
      double fx, fy;
      int r, g, b;
    } quarters[] = {{0.25, 0.25, 255, 0, 0}, {0.75, 0.25, 0, 255, 0}, {0.25, 0.75, 0, 0, 255}, {0.75, 0.75, 255, 255, 255}};
    for (const auto& q : quarters) {
      const int x = int((place.x + place.width * q.fx) * scale), y = int((place.y + place.height * q.fy) * scale);
      const Bgr got = pixel(shot, x, y);
      EXPECT_TRUE(near(got, q.r, q.g, q.b)) << "at " << x << "," << y << " got r" << got.r << " g" << got.g << " b"
                                            << got.b << ", wanted r" << q.r << " g" << q.g << " b" << q.b;
    }
    // Just outside the window: the desktop, not the pattern.
    const int left = int((place.x - 5) * scale), mid = int((place.y + place.height / 4.0) * scale);
    if (left >= 0) {
      EXPECT_FALSE(near(pixel(shot, left, mid), 255, 0, 0));
    }
  }

  GlibLoop loop_;
  std::unique_ptr<WlrRoute> route_;
  std::string added_output_;
};

// A second headless output of 800x600 pixels at `scale` right of the first
// one; returns its name. sway 1.7 can neither unplug nor disable a headless
// output, so the first one made is kept for the session and reused.
std::string add_output(int scale) {
  auto names = [] {
    std::set<std::string> out;
    const Json outputs = Json::parse(swaymsg("-t get_outputs -r"), nullptr, false);
    if (outputs.is_array())
      for (const auto& o : outputs) out.insert(o.value("name", ""));
    return out;
  };
  auto before = names();
  before.erase("HEADLESS-1");
  if (before.empty()) swaymsg("create_output");
  for (const auto& name : names()) {
    if (name == "HEADLESS-1") continue;
    swaymsg("output " + name + " mode 800x600 position 1280 0 scale " + std::to_string(scale));
    return name;
  }
  return {};
}

// A floating pattern window of `app_id`, 400 x 300; Wlroots::place puts it
// where a test wants it.
std::unique_ptr<Child> pattern_window(const std::string& app_id, int, int) {
  swaymsg("for_window [app_id=\"" + app_id + "\"] floating enable, resize set 400 300");
  return std::make_unique<Child>(std::vector<std::string>{fixture("vesk_pattern_window"), "--wayland", "--class", app_id});
}

TEST_F(Wlroots, ScreenshotShowsThePatternWhereTheLayoutPutsIt) {
  const auto displays = route_->screen->displays();
  ASSERT_TRUE(displays);
  ASSERT_TRUE(display_at(*displays, 0, 0));
  const DisplayInfo d = *display_at(*displays, 0, 0);
  EXPECT_EQ(d.width, 1280);
  EXPECT_EQ(d.height, 720);
  EXPECT_EQ(d.pixels_per_point, 1);
  EXPECT_EQ(displays->main, d.id);

  auto window = pattern_window("VeskPattern", 100, 120);
  ASSERT_TRUE(place("VeskPattern", 100, 120));
  const auto shot = pattern_shot(d.id, {100, 120, 400, 300}, 1);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixels.width, 1280);
  EXPECT_EQ(shot->pixels.height, 720);
  EXPECT_TRUE(shot->hidden.empty());
  expect_pattern(*shot, {100, 120, 400, 300}, 1);
}

// Scale 2: the display keeps its logical size in points, the picture comes
// at the output's full pixel size, and the pattern sits at twice its
// logical place.
TEST_F(Wlroots, ScaledOutputGivesPointsOfItsLogicalSizeAndPixelsOfItsOwn) {
  swaymsg("output HEADLESS-1 scale 2");
  ASSERT_TRUE(spin_until(
      [&] {
        auto d = route_->screen->displays();
        return d && display_at(*d, 0, 0) && display_at(*d, 0, 0)->width == 640;
      },
      5s));
  const DisplayInfo d = *display_at(*route_->screen->displays(), 0, 0);
  EXPECT_EQ(d.height, 360);
  auto window = pattern_window("VeskPattern", 50, 40);
  ASSERT_TRUE(place("VeskPattern", 50, 40));
  const auto shot = pattern_shot(d.id, {50, 40, 400, 300}, 2);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixels.width, 1280);
  EXPECT_EQ(shot->pixels.height, 720);
  expect_pattern(*shot, {50, 40, 400, 300}, 2);
}

// A second output right of the first, scaled by two: both are listed where
// sway places them, and the window moved onto the second shows in its picture.
TEST_F(Wlroots, SecondOutputIsListedAndCapturedWhereSwayPlacesIt) {
  added_output_ = add_output(2);
  ASSERT_FALSE(added_output_.empty());
  ASSERT_TRUE(spin_until(
      [&] {
        auto d = route_->screen->displays();
        return d && d->list.size() == 2 && display_at(*d, 1280, 0) && display_at(*d, 1280, 0)->width == 400;
      },
      5s))
      << describe(route_->screen->displays()) << swaymsg("-t get_outputs -r");
  const auto displays = route_->screen->displays();
  const DisplayInfo second = *display_at(*displays, 1280, 0);
  EXPECT_EQ(second.height, 300);
  ASSERT_TRUE(display_at(*displays, 0, 0));
  // The focused output is the main one; sway focuses the first.
  EXPECT_EQ(displays->main, display_at(*displays, 0, 0)->id);

  auto window = pattern_window("VeskPattern", 1280, 0);
  const auto placed = place("VeskPattern", 1280, 0);
  ASSERT_TRUE(placed);
  ASSERT_TRUE(placed->rect);
  EXPECT_EQ(placed->rect->x, 1280);
  const platform::PixelRect local{placed->rect->x - 1280, placed->rect->y, placed->rect->width, placed->rect->height};
  const auto shot = pattern_shot(second.id, local, 2);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixels.width, 800);
  expect_pattern(*shot, local, 2);
}

TEST_F(Wlroots, WindowTreeNamesTheWindowsAndTheFocusedOne) {
  auto first = pattern_window("VeskPattern", 100, 100);
  auto second = pattern_window("VeskOther", 600, 100);
  const auto a = place("VeskPattern", 100, 100);
  const auto b = place("VeskOther", 600, 100);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pid, first->pid());
  EXPECT_EQ(b->pid, second->pid());
  EXPECT_EQ(a->title, "VeskPattern");
  ASSERT_TRUE(a->rect && b->rect);
  EXPECT_EQ(a->rect->x, 100);
  EXPECT_EQ(a->rect->width, 400);
  EXPECT_EQ(b->rect->x, 600);
  // The newest window has the focus, and comes first.
  swaymsg("[app_id=\"VeskOther\"] focus");
  ASSERT_TRUE(spin_until(
      [&] {
        auto list = route_->windows->windows();
        return !list.empty() && list.front().app_id == "VeskOther" && list.front().focused;
      },
      5s));
  int focused = 0;
  for (const auto& w : route_->windows->windows()) focused += w.focused;
  EXPECT_EQ(focused, 1);
}

// The blocked app's window is marked hidden exactly over its place, and the
// window floating above part of it stays visible.
TEST_F(Wlroots, BlockedAppsWindowIsCutOutButTheWindowAboveItIsNot) {
  auto blocked = pattern_window("VeskBlockedPattern", 100, 100);
  ASSERT_TRUE(place("VeskBlockedPattern", 100, 100));
  auto above = pattern_window("VeskPattern", 300, 250);
  ASSERT_TRUE(place("VeskPattern", 300, 250));
  const auto displays = route_->screen->displays();
  ASSERT_TRUE(displays);
  const auto shot = pattern_shot(displays->main, {300, 250, 400, 300}, 1, {kBlockedId});
  ASSERT_TRUE(shot);
  EXPECT_THAT(shot->hidden_apps, ::testing::ElementsAre(kBlockedId));
  // The hidden area is the blocked window less the part under the other one.
  long area = 0;
  for (const auto& r : shot->hidden) {
    area += long(r.width) * r.height;
    EXPECT_GE(r.x, 100);
    EXPECT_GE(r.y, 100);
    EXPECT_LE(r.x + r.width, 500);
    EXPECT_LE(r.y + r.height, 400);
  }
  EXPECT_EQ(area, 400L * 300 - 200L * 150);
  // Without the block nothing is hidden.
  const auto open = capture(displays->main);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->hidden.empty());
}

// Input: the recorder fills the output (tiled, no decorations), so a layout
// point is the same point in the window.
class WlrootsInput : public Wlroots {
 protected:
  void SetUp() override {
    Wlroots::SetUp();
    if (HasFatalFailure()) return;
    recorder_ = std::make_unique<input_test::Recorder>();
    ASSERT_TRUE(recorder_->started());
    ASSERT_FALSE(recorder_->ready().is_null()) << "the recorder never became active";
    const auto w = window_of("vesk_input_recorder");
    ASSERT_TRUE(w && w->rect);
    origin_ = {double(w->rect->x), double(w->rect->y)};
    recorder_->drain(300ms);
  }
  void TearDown() override {
    recorder_.reset();
    // The next test's recorder must not be mistaken for this one.
    spin_until(
        [&] {
          std::optional<WlrWindowSource::Listing> listing;
          route_->windows->refresh([&](WlrWindowSource::Listing l) { listing = std::move(l); });
          spin_until([&] { return listing.has_value(); }, 5s);
          if (!listing || !*listing) return true;
          for (const auto& w : **listing)
            if (w.app_id == "vesk_input_recorder") return false;
          return true;
        },
        5s);
    Wlroots::TearDown();
  }

  // The pad's middle, in the layout.
  ScreenPoint pad_point(double dx = 0, double dy = 0) {
    const Json& pad = recorder_->ready()["pad"];
    return {origin_.x + pad["x"].get<double>() + pad["width"].get<double>() / 2 + dx,
            origin_.y + pad["y"].get<double>() + pad["height"].get<double>() / 2 + dy};
  }

  std::vector<Json> events_until(const char* event, std::chrono::milliseconds limit = 5s) {
    return recorder_->until([event](const Json& j) { return j.value("event", "") == event; }, limit);
  }

  std::unique_ptr<input_test::Recorder> recorder_;
  ScreenPoint origin_;
};

TEST_F(WlrootsInput, ClickDoubleClickAndDragLandWhereSent) {
  auto& input = *route_->input;
  ASSERT_TRUE(input.allowed());
  const ScreenPoint at = pad_point();
  input.button(MouseButton::left, Press::down, at, 1);
  input.button(MouseButton::left, Press::up, at, 1);
  auto lines = events_until("release");
  ASSERT_FALSE(lines.empty());
  const Json* press = nullptr;
  for (const auto& l : lines)
    if (l.value("event", "") == "press") press = &l;
  ASSERT_TRUE(press);
  EXPECT_NEAR((*press)["x"].get<double>() + origin_.x, at.x, 1);
  EXPECT_NEAR((*press)["y"].get<double>() + origin_.y, at.y, 1);
  EXPECT_EQ((*press)["button"], 1);

  // A second click at once is the second of a double click.
  input.button(MouseButton::left, Press::down, at, 2);
  input.button(MouseButton::left, Press::up, at, 2);
  lines = events_until("release");
  int count = 0;
  for (const auto& l : lines)
    if (l.value("event", "") == "press") count = std::max(count, l.value("count", 0));
  EXPECT_EQ(count, 2);

  // A drag: down, moves with the button held, up at the end.
  const ScreenPoint from = pad_point(-100, 0), to = pad_point(100, 40);
  recorder_->drain(600ms);
  input.button(MouseButton::left, Press::down, from, 1);
  for (int i = 1; i <= 4; ++i) input.drag({from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4}, MouseButton::left);
  input.button(MouseButton::left, Press::up, to, 1);
  lines = events_until("release");
  ASSERT_FALSE(lines.empty());
  bool held_motion = false;
  for (const auto& l : lines)
    if (l.value("event", "") == "motion" && (l.value("state", 0) & 256)) held_motion = true;
  EXPECT_TRUE(held_motion);
  EXPECT_NEAR(lines.back()["x"].get<double>() + origin_.x, to.x, 1);
  EXPECT_NEAR(lines.back()["y"].get<double>() + origin_.y, to.y, 1);
  EXPECT_EQ(input.pointer(), to);
}

// Two outputs: absolute motion spans both, and a click on the second lands
// at its place in the window there.
TEST_F(WlrootsInput, ClickLandsOnASecondOutput) {
  added_output_ = add_output(1);
  ASSERT_FALSE(added_output_.empty());
  // Input spans the layout as last told to us: wait until it has the output.
  ASSERT_TRUE(spin_until(
      [&] {
        auto d = route_->screen->displays();
        return d && d->list.size() == 2 && display_at(*d, 1280, 0) && display_at(*d, 1280, 0)->width >= 400;
      },
      5s));
  swaymsg("[app_id=\"vesk_input_recorder\"] move to output " + added_output_);
  std::optional<WlrWindow> moved;
  ASSERT_TRUE(spin_until(
      [&] {
        moved = window_of("vesk_input_recorder");
        return moved && moved->rect && moved->rect->x == 1280 && moved->rect->width >= 400;
      },
      10s))
      << describe(route_->screen->displays()) << swaymsg("-t get_tree -r");
  recorder_->drain(500ms);
  // Below the text view, in the pad. sway's tree tells where the window is
  // going; the pointer finds it there once the window has taken its new
  // size, which the first motion it reports shows.
  const ScreenPoint at{moved->rect->x + 150.5, moved->rect->y + 250.0};
  bool arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    route_->input->move({at.x - 10 + (i % 2), at.y});
    arrived = !events_until("motion", 500ms).empty();
  }
  ASSERT_TRUE(arrived) << "no motion reached the window on the second output";
  recorder_->drain(300ms);
  route_->input->button(MouseButton::right, Press::down, at, 1);
  route_->input->button(MouseButton::right, Press::up, at, 1);
  const auto lines = events_until("release");
  const Json* press = nullptr;
  for (const auto& l : lines)
    if (l.value("event", "") == "press") press = &l;
  std::string seen;
  for (const auto& l : lines) seen += l.dump() + "\n";
  ASSERT_TRUE(press) << "at " << at.x << "," << at.y << " saw:\n" << seen;
  EXPECT_EQ((*press)["button"], 3);
  EXPECT_NEAR((*press)["x"].get<double>(), 150.5, 0.6);
  EXPECT_NEAR((*press)["y"].get<double>(), 250, 0.6);
}

// The only output scaled by two: the window fills its 640 x 360 logical
// units, and a click lands at its logical place.
TEST_F(WlrootsInput, ClickLandsOnAScaledOutput) {
  swaymsg("output HEADLESS-1 scale 2");
  std::optional<WlrWindow> scaled;
  ASSERT_TRUE(spin_until(
      [&] {
        auto d = route_->screen->displays();
        scaled = window_of("vesk_input_recorder");
        return d && display_at(*d, 0, 0) && display_at(*d, 0, 0)->width == 640 && scaled && scaled->rect &&
               scaled->rect->x == 0 && scaled->rect->width <= 640;
      },
      10s))
      << (scaled && scaled->rect ? std::to_string(scaled->rect->x) + "," + std::to_string(scaled->rect->y) + " " +
                                       std::to_string(scaled->rect->width) + "x" + std::to_string(scaled->rect->height)
                                 : std::string("no window"));
  const ScreenPoint at{scaled->rect->x + 150.5, scaled->rect->y + 250.0};
  bool arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    route_->input->move({at.x - 10 + (i % 2), at.y});
    arrived = !events_until("motion", 500ms).empty();
  }
  ASSERT_TRUE(arrived) << "no motion reached the window on the scaled output";
  recorder_->drain(300ms);
  route_->input->button(MouseButton::left, Press::down, at, 1);
  route_->input->button(MouseButton::left, Press::up, at, 1);
  const auto lines = events_until("release");
  const Json* press = nullptr;
  for (const auto& l : lines)
    if (l.value("event", "") == "press") press = &l;
  ASSERT_TRUE(press);
  EXPECT_NEAR((*press)["x"].get<double>(), 150.5, 0.6);
  EXPECT_NEAR((*press)["y"].get<double>(), 250, 0.6);
}

TEST_F(WlrootsInput, ScrollGoesTheWayAsked) {
  auto& input = *route_->input;
  input.move(pad_point());
  recorder_->drain(300ms);
  auto direction = [&](int vertical, int horizontal) {
    input.scroll(vertical, horizontal);
    const auto lines = events_until("scroll");
    recorder_->drain(200ms);
    return lines.empty() ? std::string() : lines.back().value("direction", "");
  };
  EXPECT_EQ(direction(-2, 0), "down");
  EXPECT_EQ(direction(1, 0), "up");
  // Sideways the events follow wl_pointer (positive is right), but GTK 3 on
  // Wayland names a positive horizontal click "left": ask only that the two
  // ways differ and are sideways.
  const std::string right = direction(0, -1), left = direction(0, 1);
  EXPECT_THAT(right, ::testing::AnyOf("left", "right"));
  EXPECT_THAT(left, ::testing::AnyOf("left", "right"));
  EXPECT_NE(right, left);
}

TEST_F(WlrootsInput, TypesAnyCharacterAndShortcutsReachTheApp) {
  auto& input = *route_->input;
  const std::u16string text = u"Hé€😀 ok";
  // In two runs, the emoji's surrogate pair split between them: "Hé€" and
  // the pair's first half, then the rest.
  input.type(text.substr(0, 4));
  input.type(text.substr(4));
  input.settle();
  const auto lines = recorder_->until(
      [](const Json& j) { return j.value("event", "") == "text" && j.value("text", "") == "Hé€😀 ok"; }, 10s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().value("text", ""), "Hé€😀 ok");

  // Control+A selects all; typing then replaces it.
  input.key(0, platform::modifier::command, Press::down);
  input.key(0, platform::modifier::command, Press::up);
  input.set_modifiers(0);
  input.type(u"x");
  const auto after = recorder_->until(
      [](const Json& j) { return j.value("event", "") == "text" && j.value("text", "") == "x"; }, 10s);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().value("text", ""), "x");
}

// Forty characters, many outside any one keymap, arrive whole and in order.
TEST_F(WlrootsInput, LongRunOfMixedScriptsArrivesInOrder) {
  const std::u16string text = u"Ωμέγα Привет 你好世界 مرحبا שלום ΑΒΓ 123 ✓";
  route_->input->type(text);
  const std::string want = "Ωμέγα Привет 你好世界 مرحبا שלום ΑΒΓ 123 ✓";
  const auto lines = recorder_->until(
      [&](const Json& j) { return j.value("event", "") == "text" && j.value("text", "") == want; }, 15s);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().value("text", ""), want);
}

// sway killed with a capture waiting: the capture fails, the displays are
// gone, input is refused, and nothing hangs.
// Last of all: it ends the session's compositor.
class WlrootsFaults : public Wlroots {};

TEST_F(WlrootsFaults, SwayKilledMidTaskFailsCleanly) {
  auto window = pattern_window("VeskPattern", 100, 100);
  ASSERT_TRUE(window_of("VeskPattern"));
  const auto displays = route_->screen->displays();
  ASSERT_TRUE(displays);
  bool finished = false;
  std::optional<Capture> result;
  route_->screen->capture(displays->main, {kBlockedId}, [&](std::optional<Capture> c) {
    finished = true;
    result = std::move(c);
  });
  swaymsg("exit");
  EXPECT_TRUE(spin_until([&] { return finished; }, 10s));
  // Either the grab beat the exit or it failed; after it, nothing works.
  EXPECT_TRUE(spin_until([&] { return !route_->screen->displays(); }, 10s));
  EXPECT_FALSE(route_->input->allowed());
  route_->input->move({10, 10});
  route_->input->type(u"ignored");
  std::optional<std::optional<Capture>> late;
  route_->screen->capture(displays->main, {}, [&](std::optional<Capture> c) { late = std::move(c); });
  ASSERT_TRUE(spin_until([&] { return late.has_value(); }, 5s));
  EXPECT_FALSE(*late);
  std::optional<WlrWindowSource::Listing> listing;
  route_->windows->refresh([&](WlrWindowSource::Listing l) { listing = std::move(l); });
  ASSERT_TRUE(spin_until([&] { return listing.has_value(); }, 5s));
  EXPECT_FALSE(*listing);
  // A route opened now finds no compositor, without waiting long.
  EXPECT_FALSE(open_wlroots_route(loop_, {.timeout_ms = 500}));
}

}  // namespace
}  // namespace vesk::linux_ui

int main(int argc, char** argv) {
  char dir_template[] = "/tmp/vesk-wlroots-test.XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  vesk::linux_ui::g_data_home = dir_template;
  std::filesystem::create_directories(vesk::linux_ui::g_data_home / "applications");
  std::ofstream(vesk::linux_ui::g_data_home / "applications" / vesk::linux_ui::kBlockedId)
      << "[Desktop Entry]\nType=Application\nName=Blocked Pattern\nExec=/bin/true\nStartupWMClass=VeskBlockedPattern\n";
  std::ofstream(vesk::linux_ui::g_data_home / "applications" / "vesk-test-pattern.desktop")
      << "[Desktop Entry]\nType=Application\nName=Pattern Window\nExec=/bin/true\nStartupWMClass=VeskPattern\n";
  setenv("XDG_DATA_HOME", dir_template, 1);
  // The fixtures are Wayland clients of the session's sway.
  unsetenv("DISPLAY");
  setenv("GDK_BACKEND", "wayland", 1);

  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(vesk::linux_ui::g_data_home);
  return result;
}
