/*
 * Tests how the quick chat controller builds its panel on first use, places and animates it above
 * the bottom of the usable screen area, resizes it while keeping the bottom edge, and hides it
 * when the window loses the keyboard or the host asks. FakePanel records every show, fade and
 * frame change instead of drawing, so each test calls the controller and then reads those logs.
 * Dictation commands are checked through the scripts run in the fake web view, because they are
 * held until the page reports ready. A last test checks the easing curves behind the motion.
 */
#include "presence/quick_chat_controller.h"

#include <gtest/gtest.h>

#include "presence/motion.h"
#include "support/fake_host.h"
#include "support/stub_window.h"

namespace vesk::platform {
// Defined in the platform namespace so that argument-dependent lookup finds it when EXPECT_EQ
// compares two Rect values.
bool operator==(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
}  // namespace vesk::platform

namespace vesk::presence {
namespace {

using platform::Rect;

using EventWindow = testing::StubWindow;

// Stands in for the real panel: each mutating call updates the state the getters report and
// appends to a log, so show, fade_out and set_frame take effect at once instead of animating.
class FakePanel : public platform::QuickPanel {
 public:
  platform::Window& window() override { return window_; }
  bool visible() const override { return visible_; }
  double opacity() const override { return opacity_; }
  Rect frame() const override { return frame_; }
  // Returning nullopt here means no screen is available; a test resets area to check that show
  // then does nothing.
  std::optional<Rect> pointer_screen_area() const override { return area; }
  bool reduce_motion() const override { return reduce; }
  void show(const Rect& start, const Rect& target, platform::Motion motion) override {
    shows.push_back({start, target, motion.seconds});
    visible_ = true;
    opacity_ = 1;  // as when the animation has run
    frame_ = target;
  }
  void fade_out(platform::Motion) override {
    ++fades;
    opacity_ = 0;
    visible_ = false;
  }
  void set_frame(const Rect& target, std::optional<platform::Motion> motion) override {
    // The bool records only whether a motion was passed, which tells an animated resize from an
    // immediate one.
    frames.push_back({target, motion.has_value()});
    frame_ = target;
  }

  struct Show {
    Rect start, target;
    double seconds;
  };
  std::vector<Show> shows;
  std::vector<std::pair<Rect, bool>> frames;
  int fades = 0;
  // Usable area 1000 wide starting at x 100 and 800 tall; the placement arithmetic in the first
  // test derives from it.
  std::optional<Rect> area = Rect{100, 0, 1000, 800};
  bool reduce = false;
  bool visible_ = false;
  double opacity_ = 0;
  // Default panel size 520 by 204, the height the first show uses.
  Rect frame_{0, 0, 520, 204};
  EventWindow window_;
};

class QuickChatTest : public ::testing::Test {
 protected:
  // The quick view starts absent; only the web view factory below sets it, so a test can see when
  // the controller attaches it.
  QuickChatTest() { host.views.quick = nullptr; }

  // Before the controller, which uses them from its start.
  testing::FakeHost host;
  testing::FakeWebView view{"vesk://app/#/quick"};
  FakePanel* panel = nullptr;
  int panels = 0;
  // Three callbacks: the first builds a FakePanel and keeps a pointer and a count so tests can
  // tell how many panels were made, the second hands back the fixture's web view for the panel's
  // window and registers it as the host's quick view, and the third clears that registration.
  QuickChatController quick{host,
                            {[this] {
                               auto p = std::make_unique<FakePanel>();
                               panel = p.get();
                               ++panels;
                               return p;
                             },
                             [this](platform::Window&) {
                               host.views.quick = &view;
                               return static_cast<platform::WebView*>(&view);
                             },
                             [this] { host.views.quick = nullptr; }}};
  // Collects the detail string of each dictation event script the controller ran, cutting between
  // the 8 characters of "detail:'" and the closing "'}".
  std::vector<std::string> dictations() const {
    std::vector<std::string> out;
    for (const auto& s : view.scripts) {
      if (s.find("vesk-quick-dictate") != std::string::npos)
        out.push_back(s.substr(s.find("detail:'") + 8, s.find("'}") - s.find("detail:'") - 8));
    }
    return out;
  }
};

TEST_F(QuickChatTest, ShowBuildsThePanelOnceAndPlacesItAboveTheBottomOfTheScreen) {
  quick.show();
  ASSERT_TRUE(panel);
  EXPECT_EQ(view.loads, std::vector<std::string>{"vesk://app/#/quick"});
  ASSERT_EQ(panel->shows.size(), 1u);
  // Centred on the usable area, its bottom 40 points above the area's.
  const Rect target{100 + 500 - 260, 800 - 40 - 204, 520, 204};
  // Traced: x = 100 + 500 - 260 = 340 and y = 800 - 40 - 204 = 556; the slide starts 10 points
  // lower, at y 566, and lasts 0.26 seconds.
  EXPECT_EQ(panel->shows[0].target, target);
  EXPECT_EQ(panel->shows[0].start, (Rect{target.x, target.y + 10, 520, 204}));
  EXPECT_EQ(panel->shows[0].seconds, 0.26);
  EXPECT_EQ(view.scripts.back(), "window.dispatchEvent(new Event('vesk-quick-shown'))");

  // Toggling a visible, opaque panel fades it; toggling again reuses the same panel, and with
  // reduce_motion set the show starts at its target and lasts 0.18 seconds.
  quick.toggle();
  EXPECT_EQ(panel->fades, 1);
  panel->reduce = true;
  quick.toggle();
  EXPECT_EQ(panels, 1);
  EXPECT_EQ(panel->shows[1].start, panel->shows[1].target) << "reduced motion does not slide";
  EXPECT_EQ(panel->shows[1].seconds, 0.18);
}

TEST_F(QuickChatTest, APanelVisibleButTransparentCountsAsHidden) {
  quick.show();
  // visible_ stays true, but opacity 0 must read as hidden, so the toggle shows the panel again
  // rather than fading it.
  panel->opacity_ = 0;
  quick.toggle();
  EXPECT_EQ(panel->shows.size(), 2u);
  EXPECT_EQ(panel->fades, 0);
}

TEST_F(QuickChatTest, ResizeKeepsTheBottomEdgeAndTheHeightSurvivesHiding) {
  // Before any show there is no panel to act on, and the next show's 204 height proves that this
  // call left no height behind.
  quick.resize(400);
  EXPECT_FALSE(panel) << "no panel yet: nothing to resize";
  quick.show();
  const Rect shown = panel->frame_;
  quick.resize(400);
  ASSERT_EQ(panel->frames.size(), 1u);
  // Growing from 204 to 400 moves y up by 196, so the bottom edge stays where it was.
  EXPECT_EQ(panel->frames[0].first, (Rect{shown.x, shown.y - 196, 520, 400}));
  EXPECT_TRUE(panel->frames[0].second) << "animated while visible";
  // 400.6 differs from 400 by 0.6, under one point, so no frame is set.
  quick.resize(400.6);
  EXPECT_EQ(panel->frames.size(), 1u) << "less than a point changes nothing";
  quick.hide();
  // While hidden the frame is set without motion, and the next show uses the stored 300 height.
  quick.resize(300);
  EXPECT_FALSE(panel->frames.back().second) << "set at once while hidden";
  quick.show();
  EXPECT_EQ(panel->shows.back().target.height, 300);
}

TEST_F(QuickChatTest, WithoutAScreenShowingDoesNothing) {
  quick.show();
  // With no usable area, the hidden panel must not be shown again.
  panel->area.reset();
  panel->visible_ = false;
  quick.show();
  EXPECT_EQ(panel->shows.size(), 1u);
}

TEST_F(QuickChatTest, DictationWaitsForTheReadyPage) {
  // Held and released before the page was ready: they cancel out.
  quick.dictate("start");
  quick.dictate("stop");
  EXPECT_EQ(quick.pending_dictation(), std::nullopt);
  // A toggle becomes the pending command, a stop replaces it, and a later toggle replaces the
  // stop; nothing reaches the page until page_ready dispatches the single pending command and
  // clears it.
  quick.dictate("toggle");
  EXPECT_EQ(quick.pending_dictation(), "toggle");
  quick.dictate("stop");
  EXPECT_EQ(quick.pending_dictation(), "stop");
  quick.dictate("toggle");
  EXPECT_TRUE(dictations().empty());
  quick.page_ready();
  EXPECT_EQ(dictations(), std::vector<std::string>{"toggle"});
  EXPECT_EQ(quick.pending_dictation(), std::nullopt);
  // Once the page is ready, commands go straight to the page.
  quick.dictate("start");
  EXPECT_EQ(dictations(), (std::vector<std::string>{"toggle", "start"}));
}

TEST_F(QuickChatTest, StopDoesNotOpenAHiddenPanel) {
  quick.page_ready();
  quick.show();
  quick.hide();
  const auto shows = panel->shows.size();
  // A stop still reaches the page but leaves the hidden panel hidden, whereas a toggle shows it.
  quick.dictate("stop");
  EXPECT_EQ(panel->shows.size(), shows);
  EXPECT_EQ(dictations(), std::vector<std::string>{"stop"});
  quick.dictate("toggle");
  EXPECT_EQ(panel->shows.size(), shows + 1);
}

TEST_F(QuickChatTest, LosingTheKeyboardOrAnotherWindowComingForwardHidesIt) {
  quick.show();
  // show installs the resign-key handler on the panel's window and registers one observer with the
  // host; either path fades the panel.
  ASSERT_TRUE(panel->window_.events.did_resign_key);
  panel->window_.events.did_resign_key();
  EXPECT_EQ(panel->fades, 1);
  quick.show();
  ASSERT_EQ(host.observers.size(), 1u);
  host.observers[0]->quick_chat_should_hide();
  EXPECT_EQ(panel->fades, 2);
}

// Every curve starts at 0 and ends at 1; Settle is sampled at 101 points to find an overshoot peak
// between 1 and 1.1, and at 0.3 EaseIn lags the straight line while EaseOut leads it.
TEST(Motion, CurvesStartAndEndInPlaceAndSettleOvershoots) {
  for (auto curve : {platform::Curve::Settle, platform::Curve::EaseIn, platform::Curve::EaseOut}) {
    EXPECT_DOUBLE_EQ(ease(curve, 0), 0);
    EXPECT_DOUBLE_EQ(ease(curve, 1), 1);
  }
  double peak = 0;
  for (int i = 0; i <= 100; ++i) peak = std::max(peak, ease(platform::Curve::Settle, i / 100.0));
  EXPECT_GT(peak, 1.0);
  EXPECT_LT(peak, 1.1);
  EXPECT_LT(ease(platform::Curve::EaseIn, 0.3), 0.3);
  EXPECT_GT(ease(platform::Curve::EaseOut, 0.3), 0.3);
  // The linear curve comes back exactly.
  EXPECT_NEAR(cubic_bezier(1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3, 0.37), 0.37, 1e-6);
}

}  // namespace
}  // namespace vesk::presence
