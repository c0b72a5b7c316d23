// The real X11 input and the real "mac_action" against a GTK window on a
// private X server: where clicks land, how many clicks the toolkit counts,
// drags, scrolling, key combinations and typed text under two layouts.
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "computer/tools.h"
#include "linux/glib_loop.h"
#include "linux/x11/apps.h"
#include "linux/x11/input.h"
#include "platform/screen.h"
#include "recorder.h"
#include "x_state.h"

namespace vesk::input_test {
namespace {

using namespace std::chrono_literals;
using computer::Output;
using computer::ToolContext;
using computer::ToolState;
using linux_ui::GlibLoop;
using linux_ui::X11Apps;
using linux_ui::X11Input;

// Screen capture is not what these tests look at: with capture off, a
// successful action answers {"action": name, "ok": true}.
class NoCapture final : public platform::Screen {
 public:
  bool capture_allowed() override { return false; }
  std::optional<platform::Displays> displays() override { return std::nullopt; }
  // Calls the callback at once with no image, so any capture request is answered straight away.
  void capture(platform::DisplayId, const std::set<std::string>&, CaptureDone done) override { done(std::nullopt); }
};

// GDK state masks as the recorder writes them.
constexpr int kShift = 1;
constexpr int kControl = 4;
constexpr int kAlt = 8;
// Checked only on the drag test's motion lines, as the sign that the left button is still held.
constexpr int kButton1 = 256;

// Shared by the whole suite. Members are built in declaration order, so loop, screen, input and
// apps exist before state takes them, and state exists before ctx; they are destroyed in reverse.
// Building the recorder starts the fixture window and waits for its ready line.
struct Rig {
  GlibLoop loop;
  NoCapture screen;
  X11Input input;
  X11Apps apps;
  ToolState state{loop, screen, input, apps};
  ToolContext ctx{state, {}};
  Recorder recorder;
  XState x;
};

class InputTest : public ::testing::Test {
 protected:
  // Sets the US layout before anything is built, then makes the single Rig that every test shares,
  // so the recorder process starts only once per suite.
  static void SetUpTestSuite() {
    std::system("setxkbmap us");
    rig = new Rig();
  }
  // Deleting the rig stops the recorder process; US is set again afterwards because the layout
  // tests change the layout on the running server.
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
    std::system("setxkbmap us");
  }

  void SetUp() override {
    // Each test stops here unless input is allowed, the recorder process started and its ready
    // line arrived.
    ASSERT_TRUE(rig->input.allowed());
    ASSERT_TRUE(rig->recorder.started());
    ASSERT_TRUE(rig->recorder.ready().is_object()) << "the recorder window never became ready";
    // As after a screenshot of the 1920-point-wide screen, 1280 pixels wide.
    rig->state.shot_size = {1280, 720};
    rig->state.points_per_pixel = 1.5;
    // Drops late lines from the previous test, so each test reads only its own events.
    rig->recorder.drain(100ms);
  }

  void TearDown() override {
    // Nothing may stay held down after an action.
    EXPECT_EQ(rig->x.keys_down(), std::vector<int>{});
    // Only the left and right buttons are examined, as XState::buttons_down masks just those two.
    EXPECT_FALSE(rig->x.buttons_down());
  }

  // Starts the action and turns the default main context until the task completes or 60 s pass.
  // Each iteration blocks until a source is ready, so the deadline is only checked when something
  // wakes the loop. A task that never completes fails the test and yields a default-constructed
  // Output.
  static Output act(Json in) {
    auto task = computer::act(rig->ctx, std::move(in));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!task.done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(task.done());
    return task.done() ? task.result() : Output{};
  }

  // A point of the recorder's pad, in root coordinates.
  static std::pair<int, int> pad(int dx, int dy) {
    // The pad position comes from the ready line, and dx and dy are offsets from it, so the tests
    // don't depend on where the window was placed.
    const Json& p = rig->recorder.ready()["pad"];
    return {p["x"].get<int>() + dx, p["y"].get<int>() + dy};
  }
  // Screenshot pixels that map to a root point.
  static double px(int root) { return root / rig->state.points_per_pixel; }

  // What the recorder writes until the n-th button release (the window
  // manager may hold pointer events back for a moment while it decides
  // whether a click is its own).
  static std::vector<Json> releases(int n) {
    int seen = 0;
    // seen is captured by reference and counts only release lines, so the predicate turns true on
    // the n-th release. Every line up to and including it is returned, or whatever came within 5
    // s.
    return rig->recorder.until([&](const Json& l) { return l.value("event", "") == "release" && ++seen == n; }, 5s);
  }

  // Keeps the lines whose event matches, in the order the recorder wrote them.
  static std::vector<Json> events(const std::vector<Json>& lines, const std::string& name) {
    std::vector<Json> out;
    for (const auto& l : lines)
      if (l.value("event", "") == name) out.push_back(l);
    return out;
  }

  // Null outside the suite; it is set in SetUpTestSuite and cleared in TearDownTestSuite.
  static Rig* rig;
};

Rig* InputTest::rig = nullptr;

TEST_F(InputTest, AllowedOnXButNotInAWaylandSession) {
  EXPECT_TRUE(rig->input.allowed());
  // The variable is set only around construction and removed before allowed() is asked, so the
  // false answer must come from what the object saw when it was built. Removing it at once also
  // keeps it from reaching later tests.
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  X11Input under_wayland;
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(under_wayland.allowed());
}

TEST_F(InputTest, ClicksLandAtTheMappedPoint) {
  const auto [x, y] = pad(150, 90);
  // Coordinates go in as screenshot pixels, and the press and release are then expected at the
  // exact root point.
  const Output out = act({{"action", "click"}, {"x", px(x)}, {"y", px(y)}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.text, R"({"action":"click","ok":true})");
  // Reads until 300 ms pass with no new line, which covers the press and release of this one
  // click.
  const auto lines = rig->recorder.drain(300ms);
  const auto presses = events(lines, "press");
  const auto releases = events(lines, "release");
  ASSERT_EQ(presses.size(), 1u);
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(presses[0]["button"], 1);
  EXPECT_EQ(presses[0]["count"], 1);
  EXPECT_EQ(presses[0]["x"], x);
  EXPECT_EQ(presses[0]["y"], y);
  EXPECT_EQ(releases[0]["x"], x);
  EXPECT_EQ(releases[0]["y"], y);
  // The pointer is left where the click happened.
  EXPECT_EQ(rig->input.pointer(), (platform::ScreenPoint{double(x), double(y)}));

  const auto [rx, ry] = pad(300, 40);
  ASSERT_TRUE(act({{"action", "right_click"}, {"x", px(rx)}, {"y", px(ry)}}).ok);
  const auto right = events(rig->recorder.drain(300ms), "press");
  ASSERT_EQ(right.size(), 1u);
  // A right click arrives as button 3.
  EXPECT_EQ(right[0]["button"], 3);
  EXPECT_EQ(right[0]["x"], rx);
  EXPECT_EQ(right[0]["y"], ry);
}

TEST_F(InputTest, DoubleAndTripleClicksAreCountedByTheToolkit) {
  const auto [x, y] = pad(200, 200);
  ASSERT_TRUE(act({{"action", "double_click"}, {"x", px(x)}, {"y", px(y)}}).ok);
  std::vector<int> counts;
  // Reads up to the second release. The toolkit reports the second press of a double click twice,
  // once with count 1 and once as an extra press with count 2, so two clicks give three press
  // lines.
  for (const auto& p : events(releases(2), "press")) counts.push_back(p["count"].get<int>());
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2}));

  // The platform side also serves a triple click.
  const platform::ScreenPoint at{double(x + 40), double(y)};
  // Drives X11Input directly rather than through an action: a move, then three down/up pairs whose
  // last argument is the click number, 40 points right of the double click.
  rig->input.move(at);
  for (int click = 1; click <= 3; ++click) {
    rig->input.button(platform::MouseButton::left, platform::Press::down, at, click);
    rig->input.button(platform::MouseButton::left, platform::Press::up, at, click);
  }
  rig->input.flush();
  counts.clear();
  for (const auto& p : events(releases(3), "press")) counts.push_back(p["count"].get<int>());
  // Clicks 1, 2 and 3 add presses 1; then 1 and 2; then 1 and 3, the last being the toolkit's
  // triple-click press.
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2, 1, 3}));
}

TEST_F(InputTest, ADragArrivesInTwelveStepsWithTheButtonHeld) {
  const auto [x0, y0] = pad(60, 60);
  const int x1 = x0 + 240, y1 = y0 + 120;
  // Drags from pad (60, 60) to 240 right and 120 down, with every coordinate given in screenshot
  // pixels.
  ASSERT_TRUE(act({{"action", "drag"}, {"x", px(x0)}, {"y", px(y0)}, {"to_x", px(x1)}, {"to_y", px(y1)}}).ok);
  const auto lines = rig->recorder.drain(300ms);

  const auto presses = events(lines, "press");
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0]["x"], x0);
  EXPECT_EQ(presses[0]["y"], y0);
  std::vector<std::pair<int, int>> steps;
  bool pressed = false;
  // Only motion between the press and the first release counts as a drag step, and each such line
  // must carry the left-button bit.
  for (const auto& l : lines) {
    const std::string e = l.value("event", "");
    if (e == "press") pressed = true;
    if (e == "release") break;
    if (e == "motion" && pressed) {
      EXPECT_TRUE(l["state"].get<int>() & kButton1);
      steps.emplace_back(l["x"].get<int>(), l["y"].get<int>());
    }
  }
  std::vector<std::pair<int, int>> expected;
  // 240 / 12 = 20 and 120 / 12 = 10, so step k is at (x0 + 20k, y0 + 10k) and step 12 lands
  // exactly on (x1, y1).
  for (int k = 1; k <= 12; ++k) expected.emplace_back(x0 + 20 * k, y0 + 10 * k);
  EXPECT_EQ(steps, expected);
  const auto releases = events(lines, "release");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0]["x"], x1);
  EXPECT_EQ(releases[0]["y"], y1);
}

TEST_F(InputTest, ScrollingTurnsTheWheelOneNotchPerLine) {
  const auto [x, y] = pad(120, 120);
  // A positive amount turns the wheel down, one recorder scroll line per unit: 3 gives three
  // lines, all at the given point.
  ASSERT_TRUE(act({{"action", "scroll"}, {"amount", 3}, {"x", px(x)}, {"y", px(y)}}).ok);
  const auto down = events(rig->recorder.drain(300ms), "scroll");
  ASSERT_EQ(down.size(), 3u);
  for (const auto& s : down) {
    EXPECT_EQ(s["direction"], "down");
    EXPECT_EQ(s["x"], x);
    EXPECT_EQ(s["y"], y);
  }
  // Without a point the wheel turns where the pointer is.
  ASSERT_TRUE(act({{"action", "scroll"}, {"amount", -2}}).ok);
  // -2 gives two "up" lines at the x where the first scroll left the pointer; only x is compared.
  const auto up = events(rig->recorder.drain(300ms), "scroll");
  ASSERT_EQ(up.size(), 2u);
  for (const auto& s : up) {
    EXPECT_EQ(s["direction"], "up");
    EXPECT_EQ(s["x"], x);
  }
}

// One key action, and what the recorder must report for its first non-modifier press.
struct KeyCase {
  const char* keys;
  const char* name;  // the keyval name the window sees
  int state;         // the modifiers it sees with it
};

// For each case, sends one key action and reads until 300 ms pass with no new line. Modifiers are
// told apart by keyval name. The first other press must have the expected name, and its state,
// masked to Shift, Control and Alt, must match.
void check_keys(InputTest* test, Recorder& recorder, const std::vector<KeyCase>& cases,
                const std::function<Output(Json)>& act) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    const Output out = act({{"action", "key"}, {"keys", c.keys}});
    EXPECT_TRUE(out.ok) << out.text;
    const auto lines = recorder.drain(300ms);
    std::optional<Json> press;
    int modifier_downs = 0, modifier_ups = 0;
    for (const auto& l : lines) {
      const std::string e = l.value("event", "");
      const std::string name = l.value("name", "");
      // Only left-hand names are listed, so a right-hand modifier would be taken as the main key.
      const bool is_modifier = name == "Control_L" || name == "Alt_L" || name == "Shift_L" || name == "Meta_L";
      if (e == "key-press" && is_modifier) ++modifier_downs;
      if (e == "key-release" && is_modifier) ++modifier_ups;
      // !press keeps only the first such press, so later non-modifier presses in the same burst
      // are ignored.
      if (e == "key-press" && !is_modifier && !press) press = l;
    }
    // An ASSERT here leaves only this helper and skips the remaining cases; the calling test keeps
    // running.
    ASSERT_TRUE(press.has_value());
    EXPECT_EQ((*press)["name"].get<std::string>(), c.name);
    // All other state bits are masked away, so only these three are compared.
    EXPECT_EQ((*press)["state"].get<int>() & (kShift | kControl | kAlt), c.state);
    EXPECT_EQ(modifier_downs, modifier_ups) << "every modifier comes up again";
  }
}

TEST_F(InputTest, KeysAndCombinationsArriveWithTheirModifiers) {
  // The expected states show cmd arriving as Control and option as Alt, key names matched
  // regardless of case, and a shifted z seen by the window as Z.
  check_keys(this, rig->recorder,
             {
                 {"cmd+c", "c", kControl},
                 {"ctrl+a", "a", kControl},
                 {"Shift+CMD+z", "Z", kControl | kShift},
                 {"option+x", "x", kAlt},
                 {"return", "Return", 0},
                 {"escape", "Escape", 0},
                 {"f5", "F5", 0},
                 {"cmd+left", "Left", kControl},
                 {"pagedown", "Page_Down", 0},
                 {"forwarddelete", "Delete", 0},
                 {"cmd+/", "slash", kControl},
                 {"[", "bracketleft", 0},
             },
             act);
}

TEST_F(InputTest, KeysAreFoundByWhatTheyTypeUnderAnotherLayout) {
  // A failing setxkbmap ends the test before any key is sent.
  ASSERT_EQ(std::system("setxkbmap de"), 0);
  // "z" and "y" swap places on a German keyboard; "/" needs Shift there and
  // "[" needs AltGr, so both come from a borrowed key code.
  check_keys(this, rig->recorder,
             {
                 {"cmd+z", "z", kControl},
                 {"y", "y", 0},
                 {"cmd+/", "slash", kControl},
                 {"[", "bracketleft", 0},
                 {"cmd+shift+s", "S", kControl | kShift},
             },
             act);
  EXPECT_EQ(rig->input.borrowed_count(), 0u) << "borrowed key codes are given back after the action";
  // This still runs when check_keys stopped early, since its ASSERTs only return from the helper;
  // TearDownTestSuite also sets US again.
  ASSERT_EQ(std::system("setxkbmap us"), 0);
}

// Types each text into a cleared recorder field and waits until a text line equals the whole
// string. It then checks that the core keyboard mapping matches the snapshot taken before typing,
// and that no borrowed key code is still held.
void check_typing(Recorder& recorder, const XState& x, X11Input& input, const std::function<Output(Json)>& act) {
  const char* texts[] = {
      "hello",
      "h\xC3\xA9llo",                              // héllo
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",  // Привет
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",      // 日本語
      "\xF0\x9F\x98\x80",                          // 😀
      // The emoji's two halves fall into two typing chunks.
      "abcdefghijklmno\xF0\x9F\x98\x80!",
      "Hello, W\xC3\xB6rld! ~@#$%^&*()_+{}|:\"<>? [x]\\ \xC3\x9F\xE2\x82\xAC \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 "
      "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\xF0\x9F\x8E\x89 caf\xC3\xA9\ttab\nline",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Clearing first, and waiting for the cleared line, means the next text lines hold only what
    // this action typed.
    recorder.send("clear");
    recorder.until([](const Json& l) { return l.value("event", "") == "cleared"; }, 5s);
    // The snapshot is taken before the action, so any key code changed for typing must be back by
    // the time the text has arrived.
    const auto before = x.keyboard_mapping();
    const Output out = act({{"action", "type"}, {"text", text}});
    EXPECT_TRUE(out.ok) << out.text;
    std::string last;
    recorder.until(
        [&](const Json& l) {
          // last keeps the latest text line, so after a 5 s timeout the EXPECT below shows what
          // did arrive.
          if (l.value("event", "") == "text") last = l["text"].get<std::string>();
          return last == text;
        },
        5s);
    EXPECT_EQ(last, text);
    EXPECT_EQ(x.keyboard_mapping(), before) << "the keyboard mapping is as it was";
    EXPECT_EQ(input.borrowed_count(), 0u);
  }
}

TEST_F(InputTest, TypedTextArrivesUnchangedUnderAUsLayout) {
  // Sets US explicitly rather than relying on whatever layout an earlier test left.
  ASSERT_EQ(std::system("setxkbmap us"), 0);
  check_typing(rig->recorder, rig->x, rig->input, act);
}

TEST_F(InputTest, TypedTextArrivesUnchangedUnderAGermanLayout) {
  ASSERT_EQ(std::system("setxkbmap de"), 0);
  check_typing(rig->recorder, rig->x, rig->input, act);
  ASSERT_EQ(std::system("setxkbmap us"), 0);
}

TEST_F(InputTest, TypedTextArrivesUnchangedUnderARussianLayout) {
  ASSERT_EQ(std::system("setxkbmap ru"), 0);
  check_typing(rig->recorder, rig->x, rig->input, act);
  ASSERT_EQ(std::system("setxkbmap us"), 0);
}

}  // namespace
}  // namespace vesk::input_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Flags are parsed first. Without DISPLAY the run ends with 1 before any test, so the rig is
  // never built without a server.
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "integration_input needs an X server with a window manager (scripts/session.sh)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
