/*
 * Tests the floating button that appears while the workspace window is closed or minimised. On
 * update(), FloatingButton reads the presence.floatingButton setting and the workspace window's
 * state. It builds its window once through the factory in FloatingButtonParts, then drives that
 * window's fades, size, place, press feedback and file drops. The fakes record what the button
 * asks of the window, and the window's events object plays pointer and drag input back into the
 * button. The place is kept in the VeskFloatingButton setting, so a fresh button restores it.
 */
#include "presence/floating_button.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "floating_fakes.h"
#include "support/fake_host.h"

namespace vesk::presence {
namespace {

using Kind = platform::PillFeedback::Kind;

// Only the workspace view maps to a window, a switchable fake whose shown and iconic flags tests
// set directly; every other view has none.
class FloatingHost : public testing::FakeHost {
 public:
  platform::Window* window_of(const platform::WebView* view) const override {
    if (view && view == views.workspace) return const_cast<SwitchableWindow*>(&workspace_window);
    return nullptr;
  }
  SwitchableWindow workspace_window;
};

class FloatingButtonTest : public ::testing::Test {
 protected:
  // The switch defaults to on and the workspace starts hidden, so the first update() shows the
  // button.
  FloatingButtonTest() {
    host.settings().register_defaults({{"presence.floatingButton", true}});
    host.workspace_window.shown = false;
  }
  // The factory reads primary and screen when it runs, so tests change them before the first
  // update(); it also records and counts each window it makes.
  FloatingButtonParts parts() {
    return {[this] {
              ++windows_made;
              auto w = std::make_unique<FakeFloatingWindow>();
              w->primary = primary;
              w->screen = screen;
              window = w.get();
              return w;
            },
            [this] { ++opened; }, [this](std::vector<std::string> paths) { dropped.push_back(std::move(paths)); }};
  }
  // Shows the button (the workspace is closed).
  FakeFloatingWindow& shown() {
    // update() builds the window on first need, which with these defaults happens at once.
    button.update();
    EXPECT_NE(window, nullptr);
    return *window;
  }

  FloatingHost host;
  std::optional<platform::Rect> primary = platform::Rect{0, 0, 1280, 800};
  std::optional<platform::Rect> screen;
  FakeFloatingWindow* window = nullptr;
  int windows_made = 0;
  int opened = 0;
  std::vector<std::vector<std::string>> dropped;
  // Declared last, so the host and everything parts() captures exist before the button is built.
  FloatingButton button{host, parts()};
};

TEST(FloatingName, IsTrimmedCutAt24CharactersAndNeverEmpty) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Ada", "Ada"},
      {" \t Ada Lovelace \n", "Ada Lovelace"},
      {"", "Vesk"},
      {"   \n\t ", "Vesk"},
      {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
      // Characters, not bytes: each of these is one.
      {std::string(30, 'x').replace(0, 0, "é🇫🇷"), "é🇫🇷" + std::string(22, 'x')},
  };
  // Whitespace is trimmed from both ends, the result is cut to 24 characters, and a blank name
  // becomes Vesk; é and the flag count as one each, so 22 x's fill the rest.
  for (const auto& c : cases) EXPECT_EQ(floating_name(c.in), c.out) << c.in;
}

TEST_F(FloatingButtonTest, ItShowsOnlyWhileTheSwitchIsOnAndTheWorkspaceIsClosedOrMinimised) {
  // Shows only when the switch is on and the workspace is either not visible or minimised.
  struct Case {
    bool on, visible, minimized, shows;
  } cases[] = {
      {true, false, false, true},   {true, true, true, true},   {true, true, false, false},
      {false, false, false, false}, {false, true, true, false},
  };
  for (const auto& c : cases) {
    host.settings().set("presence.floatingButton", c.on);
    host.workspace_window.shown = c.visible;
    host.workspace_window.iconic = c.minimized;
    button.update();
    // A fade ends only when the fake is told, so visibility is read after finishing any pending
    // fade.
    if (window) window->finish_fade();
    EXPECT_EQ(window && window->visible(), c.shows) << c.on << c.visible << c.minimized;
  }
  EXPECT_EQ(windows_made, 1) << "made once, then kept";
}

TEST_F(FloatingButtonTest, BeforeTheWorkspaceExistsNothingIsBuilt) {
  // Without a workspace view there is nothing to follow, so update() builds nothing.
  host.views.workspace = nullptr;
  button.update();
  EXPECT_EQ(windows_made, 0);
}

TEST_F(FloatingButtonTest, ItFadesInAndOutOverAFifthOfASecond) {
  auto& w = shown();
  ASSERT_EQ(w.fades, std::vector<std::string>{"in"});
  // Fade-in lasts 0.18 s and eases out, while fade-out eases in.
  EXPECT_EQ(w.motions[0].seconds, 0.18);
  EXPECT_EQ(w.motions[0].curve, platform::Curve::EaseOut);
  button.update();
  EXPECT_EQ(w.fades.size(), 1u) << "already showing";

  host.workspace_window.shown = true;
  button.update();
  ASSERT_EQ(w.fades.back(), "out");
  EXPECT_EQ(w.motions.back().curve, platform::Curve::EaseIn);
  // Minimised again before the fade-out ended: it comes back instead of
  // vanishing at the end of the fade.
  host.workspace_window.iconic = true;
  button.update();
  EXPECT_EQ(w.fades, (std::vector<std::string>{"in", "out", "in"}));
  w.finish_fade();
  EXPECT_TRUE(w.visible());
}

TEST_F(FloatingButtonTest, TheWidthFollowsTheTextsWithinItsLimits) {
  // "Drop files" (here "L:Drop files", 12 × 5 = 60) always counts.
  auto& w = shown();
  // The width is 90 plus the widest text, here the 60 of Drop files, giving 150.
  EXPECT_EQ(w.look.width, 60 + 90);
  button.show_companion("Ada Lovelace Lovelace", "");  // 21 × 8 = 168, capped at 160
  // The title's 168 is capped at 160, so the width is 90 + 160 = 250.
  EXPECT_EQ(w.look.width, 250);
  button.show_companion("Ada", std::string(200, 's'));
  EXPECT_EQ(w.look.width, 250) << "never wider than 250";
  EXPECT_EQ(w.look.detail, std::string(200, 's')) << "the window cuts the text, not the logic";
  button.show_companion("Ada", "Thinking");
  // Both short texts measure under Drop files, so the width returns to 150.
  EXPECT_EQ(w.look.width, 150);
  EXPECT_EQ(w.look.title, "Ada");
  EXPECT_EQ(w.value, "Thinking");
  EXPECT_EQ(w.label, "L:Show Vesk");
}

TEST_F(FloatingButtonTest, TheFirstPlaceIsTheBottomRightCornerAndItIsKept) {
  primary = platform::Rect{0, 30, 1280, 770};
  auto& w = shown();
  // Bottom-right of the primary work area with a 16-point margin: x = 1280 - 150 - 16 = 1114 and y
  // = 30 + 770 - 66 - 16 = 718, where 66 is the height.
  EXPECT_EQ(w.x, 1280 - 150 - 16);
  EXPECT_EQ(w.y, 800 - 66 - 16);
  // The first place is saved at once, not only after a drag.
  auto saved = host.settings().value("VeskFloatingButton");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["x"], 1114);
  EXPECT_EQ((*saved)["y"], 718);
}

TEST_F(FloatingButtonTest, ASavedPlaceIsRestoredAndPulledBackOnScreen) {
  struct Case {
    double x, y, want_x, want_y;
  } cases[] = {
      {300, 200, 300, 200},
      // Saved on a screen to the right that is gone.
      {2500, 200, 1280 - 150, 200},
      {-40, 900, 0, 800 - 66},
  };
  // x 2500 is pulled to 1280 - 150 = 1130 and -40 to 0, y 900 goes to 800 - 66 = 734, and the
  // corrected place is saved back.
  for (const auto& c : cases) {
    // The saved width of 210 is ignored; only x and y are restored.
    host.settings().set("VeskFloatingButton", Json{{"x", c.x}, {"y", c.y}, {"width", 210}, {"height", 66}});
    FloatingButton fresh{host, parts()};
    fresh.update();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->x, c.want_x) << c.x;
    EXPECT_EQ(window->y, c.want_y) << c.y;
    EXPECT_EQ(window->look.width, 150) << "a saved width gives way to today's texts";
    EXPECT_EQ((*host.settings().value("VeskFloatingButton"))["x"], c.want_x);
  }
}

TEST_F(FloatingButtonTest, AClickWithASmallWobbleOpensTheWorkspaceAndADragMovesTheButton) {
  auto& w = shown();
  const double x0 = w.x, y0 = w.y;
  // A press and a 2-point motion stay a click: the release opens the workspace and the button does
  // not move.
  w.events.press(500, 500);
  w.events.motion(502, 500);
  w.events.release();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(w.x, x0);

  w.events.press(500, 500);
  // A 4-point motion already counts as a drag, and the button then follows the pointer by the full
  // offset.
  w.events.motion(504, 500);
  EXPECT_EQ(w.x, x0 + 4) << "4 points is a drag";
  // Moving from 500,500 to 400,300 shifts the button by -100 and -200.
  w.events.motion(400, 300);
  EXPECT_EQ(w.x, x0 - 100);
  EXPECT_EQ(w.y, y0 - 200);
  w.events.release();
  EXPECT_EQ(opened, 1) << "a drag does not open the workspace";
  // Releasing a drag saves the new place.
  auto saved = host.settings().value("VeskFloatingButton");
  EXPECT_EQ((*saved)["x"], x0 - 100);
  EXPECT_EQ((*saved)["y"], y0 - 200);

  w.events.motion(0, 0);
  EXPECT_EQ(w.x, x0 - 100) << "no press, no move";
}

TEST_F(FloatingButtonTest, PressAndHoverFeedback) {
  auto& w = shown();
  // Hover and press each animate a scale over the spring's duration: 1.06 hovered, 0.9 pressed, 1
  // at rest.
  w.events.enter();
  w.events.press(10, 10);
  w.events.leave();  // while pressed: no change
  w.events.enter();
  w.events.release();
  w.events.leave();
  std::vector<double> scales;
  for (const auto& f : w.feedbacks) {
    EXPECT_EQ(f.kind, Kind::Scale);
    EXPECT_NEAR(f.seconds, floating_spring_duration(), 1e-9);
    scales.push_back(f.target);
  }
  EXPECT_EQ(scales, (std::vector<double>{1.06, 0.9, 1.06, 1}));

  w.feedbacks.clear();
  // With reduced motion the press dims to 0.7 opacity over 0.18 s and the release restores 1, with
  // no scaling.
  w.reduced = true;
  w.events.press(10, 10);
  w.events.release();
  ASSERT_EQ(w.feedbacks.size(), 2u);
  EXPECT_EQ(w.feedbacks[0].kind, Kind::Opacity);
  EXPECT_EQ(w.feedbacks[0].target, 0.7) << "dims instead of shrinking";
  EXPECT_EQ(w.feedbacks[0].seconds, 0.18);
  EXPECT_EQ(w.feedbacks[1].target, 1);
}

TEST(FloatingSpring, StartsAtRestOvershootsAndSettles) {
  // The curve starts at 0, must overshoot 1 by more than 1 percent but by less than half, and must
  // stay within 0.001 of 1 for a second after floating_spring_duration().
  EXPECT_EQ(floating_spring(0), 0);
  double peak = 0;
  for (double t = 0; t < 1; t += 0.001) peak = std::max(peak, floating_spring(t));
  EXPECT_GT(peak, 1.01);
  EXPECT_LT(peak, 1.5);
  const double end = floating_spring_duration();
  EXPECT_GT(end, 0.3);
  EXPECT_LT(end, 2);
  for (double t = end; t < end + 1; t += 0.01) EXPECT_NEAR(floating_spring(t), 1, 0.001);
}

TEST_F(FloatingButtonTest, TheCompanionAndBadgeReachTheButtonEvenWhenBuiltLater) {
  // Texts set before the window exists are held and applied when it is built, with the title
  // trimmed.
  button.show_companion("  Ada ", "Speaking");
  button.set_badge("9+");
  button.set_tooltip("Press tip");
  auto& w = shown();
  EXPECT_EQ(w.look.title, "Ada");
  EXPECT_EQ(w.look.detail, "Speaking");
  EXPECT_EQ(w.look.badge, "9+");
  EXPECT_EQ(w.tooltip, "Press tip");
  // An empty badge clears the one shown.
  button.set_badge("");
  EXPECT_EQ(w.look.badge, "");
}

class FloatingDropTest : public FloatingButtonTest {
 protected:
  // The dir member is initialised before this body runs, so one folder and one file are created
  // under it.
  FloatingDropTest() {
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "a.txt") << "a";
  }
  ~FloatingDropTest() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("floating-" + std::to_string(::getpid()));
};

TEST_F(FloatingDropTest, FoldersAloneAreRefusedAndWithFilesArePassedOnToBeNamed) {
  auto& w = shown();
  const std::string folder = (dir / "folder").string(), file = (dir / "a.txt").string();
  // A drag of folders alone is refused and leaves the pill untouched.
  EXPECT_FALSE(w.events.drag_enter({folder}));
  EXPECT_TRUE(w.feedbacks.empty()) << "the pill does not react";
  EXPECT_EQ(w.look.detail, "");

  // Any file in the drag makes it acceptable; the hint shows without changing the width, since
  // Drop files always counts.
  EXPECT_TRUE(w.events.drag_enter({folder, file}));
  EXPECT_EQ(w.look.detail, "L:Drop files");
  EXPECT_EQ(w.value, "L:Drop files");
  EXPECT_EQ(w.look.width, 150) << "the width holds still";
  EXPECT_EQ(w.feedbacks.back().target, 1.06);
  // Leaving the drag clears the hint and brings the scale back to 1.
  w.events.drag_leave();
  EXPECT_EQ(w.look.detail, "");
  EXPECT_EQ(w.feedbacks.back().target, 1);

  EXPECT_TRUE(w.events.drag_enter({folder, file}));
  // The drop passes every path in order, folders included, and clears the hint.
  EXPECT_TRUE(w.events.drop({folder, file}));
  EXPECT_EQ(w.look.detail, "");
  ASSERT_EQ(dropped.size(), 1u);
  // The folder goes on in its place; reading it names it as left out.
  EXPECT_EQ(dropped[0], (std::vector<std::string>{folder, file}));
  // A folder-only drop is refused and reaches nothing.
  EXPECT_FALSE(w.events.drop({folder}));
  EXPECT_EQ(dropped.size(), 1u);
}

}  // namespace
}  // namespace vesk::presence
