// The quick chat panel's window on the private X server and window
// manager: its states as the X server holds them, its placement and
// animation, and hiding when another window takes the focus.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

#include <algorithm>
#include <set>
#include <string>

#include "integration/presence/quick_test_app.h"
#include "linux/quick_panel_gtk.h"
#include "linux/x11/ptr.h"
#include "presence/quick_chat_controller.h"
#include "support/fake_host.h"
#include "support/turn_until.h"
#include "wm_state.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;

// Each test gets a new panel and a second X connection. The checks read the window through that
// connection, so they see what the X server and window manager hold rather than GTK's own records.
class QuickPanelTest : public ::testing::Test {
 protected:
  // XOpenDisplay(nullptr) opens the display named by DISPLAY. If it cannot, the assertion ends the
  // test before any X query runs on a null display.
  void SetUp() override {
    other.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
  }
  ::Window xid() { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(panel.gtk()))); }

  // This is built in the member initializer, before SetUp. Every panel in the process belongs to
  // the one shared application.
  GtkQuickPanel panel{quick_test_app()};
  DisplayPtr other;
};

// Two rounds: the second shows that the states set on the first map are still there after an unmap
// and a fresh map.
TEST_F(QuickPanelTest, ShownAgainAfterHidingItIsStillOnEveryWorkspaceAndAbove) {
  const platform::Rect at{100, 100, 520, 204};
  for (int round = 0; round < 2; ++round) {
    // A zero duration, so the show finishes at once instead of animating.
    panel.show(at, at, {0, platform::Curve::Settle});
    ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(panel.gtk())) && panel.opacity() == 1; }));
    EXPECT_TRUE(turn_until([&] {
      return wm_state(other.get(), xid()).contains("_NET_WM_STATE_ABOVE") && on_every_workspace(other.get(), xid());
    })) << "round " << round;
    panel.fade_out({0, platform::Curve::Settle});
    // Wait for the unmap before the next round; otherwise the second show would meet a window that
    // is still mapped.
    ASSERT_TRUE(turn_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(panel.gtk())); }));
  }
}

TEST_F(QuickPanelTest, ShownItFloatsAboveOnEveryWorkspaceOutOfTheTaskBar) {
  const auto area = panel.pointer_screen_area();
  ASSERT_TRUE(area);
  // The x offset 260 is half the width of 520, so the panel is centred. The top lies 40 plus the
  // height 204 above the usable bottom. For an area {0, 0, 1920, 1080} this gives x 700 and y 836.
  const platform::Rect target{area->x + area->width / 2 - 260, area->y + area->height - 40 - 204, 520, 204};
  // It starts 10 below the target, so the 0.26 s slide moves it up into place.
  panel.show({target.x, target.y + 10, 520, 204}, target, {0.26, platform::Curve::Settle});
  ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(panel.gtk())) && panel.opacity() == 1; }));
  ASSERT_TRUE(turn_until([&] {
    auto s = wm_state(other.get(), xid());
    return s.contains("_NET_WM_STATE_ABOVE") && s.contains("_NET_WM_STATE_SKIP_TASKBAR");
  }));
  const auto state = wm_state(other.get(), xid());
  // On every workspace: the sticky state, or (openbox) the desktop "all".
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  // Asks for one CARDINAL. If the property is absent, count stays 0 and desktop_number falls back
  // to 0.
  XGetWindowProperty(other.get(), xid(), XInternAtom(other.get(), "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL,
                     &type, &format, &count, &after, &raw);
  XPtr<unsigned char> desktop(raw);
  // Xlib hands 32-bit values over in longs.
  const unsigned long desktop_number = count == 1 ? *reinterpret_cast<unsigned long*>(raw) & 0xFFFFFFFFul : 0;
  // In EWMH, 0xFFFFFFFF in _NET_WM_DESKTOP means every desktop.
  const bool all_desktops = desktop_number == 0xFFFFFFFFul;
  std::string seen;
  for (const auto& n : state) seen += n + " ";
  EXPECT_TRUE(state.contains("_NET_WM_STATE_STICKY") || all_desktops) << seen << " desktop " << desktop_number;
  EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_PAGER"));
  // More than two frames shows the move was drawn step by step rather than jumped.
  EXPECT_GT(panel.animation_frames(), 2u) << "the slide ran on the frame clock";

  // Where the X server has it: centred, 40 points above the usable bottom.
  ASSERT_TRUE(turn_until([&] {
    int x = 0, y = 0;
    ::Window child = 0;
    // Translating (0,0) to the root window gives the window's origin on the screen.
    XTranslateCoordinates(other.get(), xid(), DefaultRootWindow(other.get()), 0, 0, &x, &y, &child);
    XWindowAttributes attributes;
    XGetWindowAttributes(other.get(), xid(), &attributes);
    return x == int(target.x) && y == int(target.y) && attributes.width == 520 && attributes.height == 204;
  }));
}

TEST_F(QuickPanelTest, FadingOutHidesItAndAShowMeanwhileWins) {
  const platform::Rect at{100, 100, 520, 204};
  panel.show(at, at, {0.05, platform::Curve::EaseOut});
  ASSERT_TRUE(turn_until([&] { return panel.opacity() == 1; }));
  panel.fade_out({0.12, platform::Curve::EaseIn});
  ASSERT_TRUE(turn_until([&] { return !panel.visible(); }));
  EXPECT_EQ(panel.opacity(), 0);

  // Show, start a long fade, then show again at once: the second show must cancel the fade, not be
  // cancelled by it.
  panel.show(at, at, {0.05, platform::Curve::EaseOut});
  panel.fade_out({0.5, platform::Curve::EaseIn});
  panel.show(at, at, {0.05, platform::Curve::EaseOut});
  ASSERT_TRUE(turn_until([&] { return panel.opacity() == 1; }));
  // The predicate is never true, so the loop runs for its whole limit. A fade-out still pending
  // would have time to hide the panel.
  turn_until([] { return false; }, 1);
  EXPECT_TRUE(panel.visible());
}

TEST_F(QuickPanelTest, ResizingKeepsTheBottomEdge) {
  const platform::Rect at{100, 300, 520, 204};
  panel.show(at, at, {0.01, platform::Curve::EaseOut});
  ASSERT_TRUE(turn_until([&] { return panel.opacity() == 1; }));
  // The top moves from 300 to 104 as the height grows from 204 to 400. The bottom stays at 104 +
  // 400 = 504 = 300 + 204.
  panel.set_frame({100, 300 - 196, 520, 400}, platform::Motion{0.26, platform::Curve::Settle});
  // The settle curve overshoots a little before it comes to rest.
  ASSERT_TRUE(turn_until([&] {
    XWindowAttributes a;
    XGetWindowAttributes(other.get(), xid(), &a);
    // Both must reach 400. An overshooting curve can pass 400 on the way, so one reading alone
    // could come too early.
    return a.height == 400 && panel.frame().height == 400;
  }));
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(other.get(), xid(), DefaultRootWindow(other.get()), 0, 0, &x, &y, &child);
  EXPECT_EQ(y + 400, 300 + 204) << "the bottom edge stayed";
}

// Where the panel rests, to the pixel, does not depend on how its frame was
// reached: a fractional height, and a resize that arrives during the slide.
TEST_F(QuickPanelTest, ItsBottomEdgeRestsOnTheSamePixelWhateverTheRounding) {
  // The bottom edge as the X server holds it: the origin's y plus the window height.
  auto x_bottom = [&] {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(other.get(), xid(), DefaultRootWindow(other.get()), 0, 0, &x, &y, &child);
    XWindowAttributes a;
    XGetWindowAttributes(other.get(), xid(), &a);
    return y + a.height;
  };
  const double bottom = 880;
  struct Case {
    double height;
    bool during_slide;
  };
  // Fractional heights. Two are set while the 0.26 s show slide still runs; the other two are set
  // after a 0.01 s show has settled.
  for (const auto& c : {Case{203.5, false}, Case{256.5, true}, Case{300.4, true}, Case{211.6, false}}) {
    const platform::Rect start{100, bottom - 204 + 30, 520, 204};
    // The rest frame's bottom is 880, the same as every later frame's bottom.
    const platform::Rect rest{100, bottom - 204, 520, 204};
    panel.show(start, rest, {c.during_slide ? 0.26 : 0.01, platform::Curve::Settle});
    if (!c.during_slide) {
      ASSERT_TRUE(turn_until([&] { return panel.opacity() == 1 && !panel.animating(); }));
    }
    // For 203.5 the top is 676.5. Rounding the top and the height separately could put the bottom
    // on 879 or 881 instead of 880.
    panel.set_frame({100, bottom - c.height, 520, c.height}, platform::Motion{0.1, platform::Curve::Settle});
    ASSERT_TRUE(turn_until([&] { return panel.opacity() == 1 && !panel.animating(); })) << c.height;
    // A short extra wait for the X server to catch up with the panel's last frame.
    EXPECT_TRUE(turn_until([&] { return x_bottom() == int(bottom); }, 2))
        << "height " << c.height << (c.during_slide ? " during the slide" : "") << ": bottom at " << x_bottom();
  }
}

TEST(QuickChatOnGtk, FocusMovingToAnotherWindowHidesThePanel) {
  testing::FakeHost host;
  GtkQuickPanel* made = nullptr;
  // The factory keeps a raw pointer to the panel it builds, while the controller takes ownership
  // through the unique_ptr.
  presence::QuickChatController quick(host, {[&] {
                                               auto p = std::make_unique<GtkQuickPanel>(quick_test_app());
                                               made = p.get();
                                               return p;
                                             },
                                             [](platform::Window&) { return nullptr; }, nullptr});
  quick.show();
  ASSERT_TRUE(made);
  ASSERT_TRUE(turn_until([&] { return gtk_window_has_toplevel_focus(made->gtk()) && made->opacity() == 1; }))
      << "the panel takes the keyboard when it shows";
  // Another application's window comes forward and takes the focus.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // This window has no tie to the panel's application, so it stands for another program's window.
  gtk_widget_show(other);
  gtk_window_present_with_time(GTK_WINDOW(other), GDK_CURRENT_TIME);
  EXPECT_TRUE(turn_until([&] { return !made->visible(); }));
  // Destroyed only after the check, so the focus stays away from the panel while the test waits.
  gtk_widget_destroy(other);
}

}  // namespace
}  // namespace vesk::linux_ui

namespace vesk::linux_ui {
namespace {

// The app's menu bar stays on its main windows: the panel's page gets the
// panel's whole height.
TEST(QuickPanelMenuBar, ThePageFillsThePanelEvenWhenTheAppHasAMenuBar) {
  GtkApplication* app = quick_test_app();
  // The menu bar is set on the application itself, the same application every panel test in this
  // process uses.
  GObjectPtr<GMenu> bar(g_menu_new());
  g_menu_append(bar.get(), "Vesk", "app.none");
  gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
  GtkQuickPanel panel(app);
  // The panel's own content, where the page goes.
  GtkWidget* page = gtk_bin_get_child(GTK_BIN(panel.gtk()));
  ASSERT_TRUE(page);
  const platform::Rect at{100, 300, 520, 204};
  panel.show(at, at, {0.01, platform::Curve::EaseOut});
  EXPECT_TRUE(turn_until([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(page, &a);
    // An allocation at y 0 with the panel's full 204 height means nothing is laid out above the
    // page.
    return panel.opacity() == 1 && a.height == 204 && a.y == 0;
  })) << "something above the page takes its height";
  // Clears the menu bar again, so later tests on the shared application see no menu bar.
  gtk_application_set_menubar(app, nullptr);
}

}  // namespace
}  // namespace vesk::linux_ui
