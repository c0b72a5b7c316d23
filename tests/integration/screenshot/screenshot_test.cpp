// "mac_screenshot" through the real X11 screen: windows of known colours are
// captured and found where the point mapping says they are; a blocked app's
// window is painted over; a server without MIT-SHM and a server that goes
// away are handled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// After the test framework: Xlib's macros (None, Bool) would break it.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "computer/tools.h"
#include "linux/glib_loop.h"
#include "linux/x11/apps.h"
#include "linux/x11/input.h"
#include "linux/x11/screen.h"

extern char** environ;

namespace vesk::computer {
namespace {

using namespace std::chrono_literals;
using linux_ui::GlibLoop;
using linux_ui::X11Apps;
using linux_ui::X11Screen;

constexpr const char* kBlockedId = "vesk-test-blocked.desktop";
constexpr const char* kNote = "Apps the person blocked are hidden from this screenshot.";
std::filesystem::path g_data_home;

std::string fixture_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vesk_pattern_window").string();
}

// A child process started with posix_spawn, killed when the object goes.
class Child {
 public:
  Child(std::vector<std::string> args, const std::string& display, bool capture_stdout) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
    env_text.push_back("DISPLAY=" + display);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (capture_stdout && pipe(fds) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
      posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) close(fds[1]);
    if (fds[0] >= 0) out_ = fdopen(fds[0], "r");
  }
  ~Child() {
    if (out_) fclose(out_);
    stop();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::optional<std::string> read_line() {
    char line[256];
    if (!out_ || !fgets(line, sizeof line, out_)) return std::nullopt;
    return std::string(line);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// One pattern window; `origin` is where its inside landed on the root window.
struct PatternWindow {
  std::unique_ptr<Child> process;
  Window id = None;
  int x = 0, y = 0;
};

PatternWindow open_pattern(const std::string& display, const std::string& klass, int x, int y) {
  PatternWindow w;
  w.process = std::make_unique<Child>(
      std::vector<std::string>{fixture_path(), "--class", klass, "--x", std::to_string(x), "--y", std::to_string(y)},
      display, true);
  auto line = w.process->read_line();
  if (!line || line->rfind("ready ", 0) != 0) return w;
  w.id = std::stoul(line->substr(6));
  Display* d = XOpenDisplay(display.c_str());
  // The window manager may still be settling the frame; wait until the
  // window stays put.
  int last_x = -1, last_y = -1;
  for (int i = 0; i < 50; ++i) {
    Window child = None;
    XTranslateCoordinates(d, w.id, DefaultRootWindow(d), 0, 0, &w.x, &w.y, &child);
    if (w.x == last_x && w.y == last_y) break;
    last_x = w.x;
    last_y = w.y;
    std::this_thread::sleep_for(40ms);
  }
  XCloseDisplay(d);
  return w;
}

void park_pointer(const std::string& display, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
  XCloseDisplay(d);
}

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<int, 3> at(double x, double y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

std::optional<Decoded> decode(const std::string& base64_text) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(base64_text.c_str(), &length);
  tjhandle tj = tjInitDecompress();
  Decoded d;
  int sub = 0, space = 0;
  bool ok = tjDecompressHeader3(tj, bytes, length, &d.width, &d.height, &sub, &space) == 0;
  if (ok) {
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    ok = tjDecompress2(tj, bytes, length, d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(tj);
  g_free(bytes);
  if (!ok) return std::nullopt;
  return d;
}

MATCHER_P3(NearRgb, r, g, b, "") {
  return std::abs(arg[0] - r) <= 40 && std::abs(arg[1] - g) <= 40 && std::abs(arg[2] - b) <= 40;
}

// Runs the main loop until the task ends or the time is up.
template <typename T>
bool run_until_done(Task<T>& task, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!task.done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return task.done();
}

// The pattern's quarters, by their centres inside the window.
struct Quarter {
  int dx, dy;
  int r, g, b;
};
constexpr Quarter kQuarters[] = {{100, 75, 255, 0, 0}, {300, 75, 0, 255, 0}, {100, 225, 0, 0, 255},
                                 {300, 225, 255, 255, 255}};

class Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display && *display) << "needs an X server with a window manager (scripts/session.sh)";
    display_ = display;
    park_pointer(display_, 5, 5);
  }

  Output take(ToolContext& ctx) {
    auto task = screenshot(ctx, Json::object());
    EXPECT_TRUE(run_until_done(task, 20s));
    if (!task.done()) return {};
    return task.result();
  }

  std::string display_;
  GlibLoop loop_;
};

TEST_F(Screenshot, PatternAppearsWhereThePointMappingPutsIt) {
  X11Screen screen(loop_);
  X11Apps apps;
  linux_ui::X11Input input;
  ToolState state{loop_, screen, input, apps};
  ToolContext ctx{state, {}};
  ASSERT_TRUE(screen.capture_allowed());
  auto window = open_pattern(display_, "VeskPattern", 600, 400);
  ASSERT_NE(window.id, None);

  Output out = take(ctx);

  ASSERT_TRUE(out.ok) << out.text;
  auto json = Json::parse(out.text);
  auto displays = screen.displays();
  ASSERT_TRUE(displays && !displays->list.empty());
  const double width = displays->list.front().width;  // Xvfb has one monitor
  const int want_width = width > 1366 ? 1366 : static_cast<int>(width);
  EXPECT_EQ(json["width"], want_width);
  EXPECT_EQ(state.shot_size.width, want_width);
  EXPECT_DOUBLE_EQ(state.points_per_pixel, width / want_width);
  EXPECT_FALSE(json.contains("note"));
  EXPECT_EQ(json["frontmost_app"], "Pattern Window");

  auto image = decode(*out.image);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, want_width);
  for (const auto& q : kQuarters) {
    const double px = (window.x + q.dx) / state.points_per_pixel;
    const double py = (window.y + q.dy) / state.points_per_pixel;
    EXPECT_THAT(image->at(px, py), NearRgb(q.r, q.g, q.b)) << "quarter at " << q.dx << "," << q.dy;
  }
}

TEST_F(Screenshot, BlockedAppIsPaintedOverButWindowsAboveItShow) {
  X11Screen screen(loop_);
  X11Apps apps;
  linux_ui::X11Input input;
  ToolState state{loop_, screen, input, apps};
  ToolContext ctx{state, {}};
  ctx.settings.blocked = {kBlockedId};
  // The open window is mapped last, so it lies on top of the blocked one's
  // right half.
  auto blocked = open_pattern(display_, "VeskBlockedPattern", 300, 300);
  auto open = open_pattern(display_, "VeskPattern", 500, 450);
  ASSERT_NE(blocked.id, None);
  ASSERT_NE(open.id, None);

  Output out = take(ctx);

  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(Json::parse(out.text)["note"], kNote);
  auto image = decode(*out.image);
  ASSERT_TRUE(image);
  const double ppp = state.points_per_pixel;
  auto at = [&](int x, int y) { return image->at(x / ppp, y / ppp); };
  // The blocked window's red and blue quarters, and its frame's title bar.
  EXPECT_THAT(at(blocked.x + 100, blocked.y + 75), NearRgb(0x80, 0x80, 0x80));
  EXPECT_THAT(at(blocked.x + 100, blocked.y + 225), NearRgb(0x80, 0x80, 0x80));
  EXPECT_THAT(at(blocked.x + 100, blocked.y - 8), NearRgb(0x80, 0x80, 0x80));
  // Where the open window covers it, the open window shows.
  EXPECT_THAT(at(open.x + 100, open.y + 75), NearRgb(255, 0, 0));
  EXPECT_THAT(at(open.x + 300, open.y + 225), NearRgb(255, 255, 255));
}

TEST_F(Screenshot, BlockedFrontmostAppHasNoName) {
  X11Screen screen(loop_);
  X11Apps apps;
  linux_ui::X11Input input;
  ToolState state{loop_, screen, input, apps};
  ToolContext ctx{state, {}};
  ctx.settings.blocked = {kBlockedId};
  auto blocked = open_pattern(display_, "VeskBlockedPattern", 200, 200);
  ASSERT_NE(blocked.id, None);
  // Let the window manager's focus change reach the apps listing.
  for (int i = 0; i < 50 && !(apps.frontmost() && apps.frontmost()->id == kBlockedId); ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(20ms);
  }

  Output out = take(ctx);

  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(Json::parse(out.text)["frontmost_app"], "");
}

// A private server of our own, without MIT-SHM, that the test can pull away.
class PrivateServer {
 public:
  explicit PrivateServer(const std::string& geometry = "800x600x24") {
    for (int n : {73, 74, 70}) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      name_ = ":" + std::to_string(n);
      server_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", name_, "-screen", "0", geometry,
                                                                 "-nolisten", "tcp", "-extension", "MIT-SHM"},
                                        name_, false);
      for (int i = 0; i < 100; ++i) {
        if (Display* d = XOpenDisplay(name_.c_str())) {
          XCloseDisplay(d);
          return;
        }
        std::this_thread::sleep_for(50ms);
      }
      return;
    }
  }
  const std::string& name() const { return name_; }
  void pull_away() { server_.reset(); }

 private:
  std::string name_;
  std::unique_ptr<Child> server_;
};

// Splits the server's one screen into monitors side by side, as a desktop
// with several outputs has them; the one marked primary is the main display.
bool set_monitors(const std::string& display, const std::vector<std::pair<platform::PixelRect, bool>>& monitors) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  bool ok = XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
            (major > 1 || minor >= 5);
  // The server's one output goes to the first monitor, so that the server
  // stops listing a monitor of its own for the output's whole area.
  RROutput output = None;
  if (ok) {
    if (XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d))) {
      if (res->noutput > 0) output = res->outputs[0];
      XRRFreeScreenResources(res);
    }
  }
  int n = 0;
  for (const auto& [area, primary] : monitors) {
    if (!ok) break;
    XRRMonitorInfo* info = XRRAllocateMonitor(d, n == 0 && output != None ? 1 : 0);
    if (n == 0 && output != None) info->outputs[0] = output;
    const std::string name = "VESK-" + std::to_string(n++);
    info->name = XInternAtom(d, name.c_str(), False);
    info->primary = primary;
    info->automatic = False;
    info->x = area.x;
    info->y = area.y;
    info->width = area.width;
    info->height = area.height;
    info->mwidth = area.width / 4;
    info->mheight = area.height / 4;
    XRRSetMonitor(d, DefaultRootWindow(d), info);
    XRRFreeMonitors(info);
  }
  XSync(d, False);
  if (ok) {
    int count = 0;
    XRRMonitorInfo* listed = XRRGetMonitors(d, DefaultRootWindow(d), True, &count);
    // The server's own monitor of its one output stays listed beside ours;
    // what counts is that the primary one is the one we marked.
    bool found = false;
    for (int i = 0; listed && i < count; ++i) {
      for (const auto& [area, primary] : monitors) {
        if (primary && listed[i].primary && listed[i].x == area.x && listed[i].y == area.y &&
            listed[i].width == area.width && listed[i].height == area.height)
          found = true;
      }
    }
    ok = found;
    if (listed) XRRFreeMonitors(listed);
  }
  // Monitors live as long as the client that made them: keep ours after we
  // hang up (the private server goes with the test).
  XSetCloseDownMode(d, RetainPermanent);
  XCloseDisplay(d);
  return ok;
}

std::pair<int, int> pointer_on(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  Window root = None, child = None;
  int rx = -1, ry = -1, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  XCloseDisplay(d);
  return {rx, ry};
}

// GDK_SCALE for the code under test, put back as it was afterwards.
class ScaleSetting {
 public:
  explicit ScaleSetting(const char* value) {
    if (const char* old = std::getenv("GDK_SCALE")) old_ = old;
    setenv("GDK_SCALE", value, 1);
  }
  ~ScaleSetting() {
    if (old_) setenv("GDK_SCALE", old_->c_str(), 1);
    else unsetenv("GDK_SCALE");
  }
  ScaleSetting(const ScaleSetting&) = delete;
  ScaleSetting& operator=(const ScaleSetting&) = delete;

 private:
  std::optional<std::string> old_;
};

// A desktop scaled by two whose main output sits right of another: the
// picture is of the main output in points, and a pointer action at a pixel
// of it reaches the X server's pixel that the pixel showed.
TEST_F(Screenshot, ActionsLandWhereTheScreenshotShowedOnAScaledDesktopWithTheMainOutputOffTheCorner) {
  PrivateServer server("3840x1080x24");
  ASSERT_FALSE(server.name().empty()) << "no free display among :70, :73, :74";
  ASSERT_TRUE(set_monitors(server.name(), {{{0, 0, 1920, 1080}, false}, {{1920, 0, 1920, 1080}, true}}))
      << "the server keeps no RandR monitors";
  const ScaleSetting scale("2");
  X11Screen screen(loop_, server.name());
  linux_ui::X11Input input(server.name().c_str());
  X11Apps apps;
  ToolState state{loop_, screen, input, apps};
  ToolContext ctx{state, {}};
  auto window = open_pattern(server.name(), "VeskPattern", 1920 + 700, 300);  // no window manager here
  ASSERT_NE(window.id, None);
  ASSERT_GE(window.x, 1920);

  Output out = take(ctx);
  ASSERT_TRUE(out.ok) << out.text;
  const Json json = Json::parse(out.text);
  EXPECT_EQ(json["width"], 960);
  EXPECT_EQ(json["height"], 540);
  auto image = decode(*out.image);
  ASSERT_TRUE(image);
  // Where each quarter is in the picture, and where the pointer goes for it.
  for (const auto& q : kQuarters) {
    SCOPED_TRACE(std::to_string(q.dx) + "," + std::to_string(q.dy));
    const int root_x = window.x + q.dx, root_y = window.y + q.dy;
    const double px = (root_x - 1920) / 2.0, py = root_y / 2.0;
    EXPECT_THAT(image->at(px, py), NearRgb(q.r, q.g, q.b));
    auto task = act(ctx, Json{{"action", "move"}, {"x", px}, {"y", py}});
    ASSERT_TRUE(run_until_done(task, 20s));
    ASSERT_TRUE(task.result().ok) << task.result().text;
    EXPECT_EQ(pointer_on(server.name()), std::make_pair(root_x, root_y));
  }
}

TEST_F(Screenshot, WorksWithoutSharedMemoryAndSurvivesTheServerGoing) {
  PrivateServer server;
  ASSERT_FALSE(server.name().empty()) << "no free display among :70, :73, :74";
  X11Screen screen(loop_, server.name());
  auto window = open_pattern(server.name(), "VeskPattern", 40, 60);  // no window manager here
  ASSERT_NE(window.id, None);
  auto displays = screen.displays();
  ASSERT_TRUE(displays);
  ASSERT_EQ(displays->list.size(), 1u);
  EXPECT_EQ(displays->list[0].width, 800);

  auto capture = [&]() -> std::optional<platform::Capture> {
    std::optional<std::optional<platform::Capture>> got;
    screen.capture(displays->list[0].id, {}, [&](std::optional<platform::Capture> c) { got = std::move(c); });
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!got && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(got) << "the capture never answered";
    return got ? std::move(*got) : std::nullopt;
  };

  // The pointer over the white quarter comes with the picture.
  park_pointer(server.name(), window.x + 300, window.y + 225);
  auto first = capture();
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->pointer);
  EXPECT_GT(first->pointer->width, 0);
  EXPECT_EQ(first->pointer->argb.size(),
            static_cast<std::size_t>(first->pointer->width) * static_cast<std::size_t>(first->pointer->height));
  EXPECT_LE(first->pointer->x, window.x + 300);
  EXPECT_GT(first->pointer->x + first->pointer->width, window.x + 300);
  EXPECT_LE(first->pointer->y, window.y + 225);
  EXPECT_GT(first->pointer->y + first->pointer->height, window.y + 225);
  ASSERT_EQ(first->pixels.width, 800);
  auto pixel = [&](int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(first->pixels.data + y * first->pixels.stride)[x] & 0xffffff;
  };
  EXPECT_EQ(pixel(window.x + 100, window.y + 75), 0xff0000u);
  EXPECT_EQ(pixel(window.x + 300, window.y + 75), 0x00ff00u);
  EXPECT_EQ(pixel(window.x + 100, window.y + 225), 0x0000ffu);

  window.process.reset();
  server.pull_away();

  EXPECT_FALSE(capture());
  EXPECT_FALSE(screen.displays());
  EXPECT_FALSE(screen.capture_allowed());
}

}  // namespace
}  // namespace vesk::computer

int main(int argc, char** argv) {
  // Our own applications folder, set before GIO first reads XDG_DATA_HOME.
  char dir_template[] = "/tmp/vesk-screenshot-test.XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  vesk::computer::g_data_home = dir_template;
  std::filesystem::create_directories(vesk::computer::g_data_home / "applications");
  std::ofstream(vesk::computer::g_data_home / "applications" / vesk::computer::kBlockedId)
      << "[Desktop Entry]\nType=Application\nName=Blocked Pattern\nExec=/bin/true\nStartupWMClass=VeskBlockedPattern\n";
  std::ofstream(vesk::computer::g_data_home / "applications" / "vesk-test-pattern.desktop")
      << "[Desktop Entry]\nType=Application\nName=Pattern Window\nExec=/bin/true\nStartupWMClass=VeskPattern\n";
  setenv("XDG_DATA_HOME", dir_template, 1);

  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(vesk::computer::g_data_home);
  return result;
}
