// The quick chat panel's outline on the private X server: without a
// compositing manager the window is cut to the page's rounded card; under
// one (xcompmgr, started here) the window and its web view are clear and
// only the card takes input.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
// clang-format on

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "integration/presence/quick_test_app.h"
#include "linux/quick_panel_gtk.h"
#include "linux/x11/ptr.h"
#include "support/turn_until.h"

extern char** environ;

namespace vesk::linux_ui {
namespace {

using testing::turn_until;

// The rectangles of one of a window's shapes, as the X server holds them.
std::vector<XRectangle> shape_of(Display* d, ::Window w, int kind) {
  int count = 0, ordering = 0;
  XPtr<XRectangle> rects(XShapeGetRectangles(d, w, kind, &count, &ordering));
  return rects ? std::vector<XRectangle>(rects.get(), rects.get() + count) : std::vector<XRectangle>{};
}

bool covers(const std::vector<XRectangle>& shape, int x, int y) {
  for (const auto& r : shape)
    if (x >= r.x && y >= r.y && x < r.x + int(r.width) && y < r.y + int(r.height)) return true;
  return false;
}

// Points of a panel of `width` x `height` and whether the card holds them.
struct Probe {
  int x, y;
  bool inside;
  const char* what;
};
std::vector<Probe> probes(int width, int height) {
  return {
      {width / 2, height / 2, true, "the middle"},
      {0, 0, false, "the window's corner"},
      {3, height / 2, false, "the clear margin on the left"},
      {width / 2, height - 3, false, "the clear margin at the bottom"},
      {9, 9, false, "the card's rounded corner"},
      {width - 10, 9, false, "the card's rounded top right corner"},
      {8 + 14, 8, true, "the top edge where the rounding ends"},
      {8, height / 2, true, "the card's left edge"},
      {width - 9, height - 8 - 14, true, "the card's right edge above the rounding"},
  };
}

class QuickPanelShapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    other.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
  }
  ::Window xid(GtkQuickPanel& panel) { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(panel.gtk()))); }
  // A web view placed in the panel as the shell places it.
  WebKitWebView* add_view(GtkQuickPanel& panel) {
    GtkWidget* view = webkit_web_view_new();
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(panel.gtk()));
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    gtk_widget_show(view);
    return WEBKIT_WEB_VIEW(view);
  }
  void show(GtkQuickPanel& panel, const platform::Rect& at) {
    panel.show(at, at, {0.01, platform::Curve::EaseOut});
    ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(panel.gtk())) && panel.opacity() == 1; }));
  }
  void expect_shape(const std::vector<XRectangle>& shape, int width, int height) {
    for (const auto& p : probes(width, height))
      EXPECT_EQ(covers(shape, p.x, p.y), p.inside)
          << p.what << " (" << p.x << "," << p.y << ") of " << width << "x" << height;
  }

  DisplayPtr other;
};

TEST_F(QuickPanelShapeTest, WithoutACompositorTheWindowIsCutToTheCardAndFollowsItsHeight) {
  ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default())) << "the session runs no compositor";
  GtkQuickPanel panel{quick_test_app()};
  EXPECT_FALSE(panel.composited());
  // The app's menu bar would stand above the card, outside its outline.
  EXPECT_FALSE(gtk_application_window_get_show_menubar(GTK_APPLICATION_WINDOW(panel.gtk())));
  WebKitWebView* view = add_view(panel);
  show(panel, {200, 300, 520, 204});
  GdkRGBA background;
  webkit_web_view_get_background_color(view, &background);
  EXPECT_EQ(background.alpha, 1) << "without a compositor a clear view would show garbage";
  ASSERT_TRUE(turn_until([&] { return !shape_of(other.get(), xid(panel), ShapeBounding).empty(); }));
  expect_shape(shape_of(other.get(), xid(panel), ShapeBounding), 520, 204);

  // The page grows the panel: the outline follows the new height.
  panel.set_frame({200, 104, 520, 400}, std::nullopt);
  ASSERT_TRUE(turn_until([&] {
    const auto shape = shape_of(other.get(), xid(panel), ShapeBounding);
    return covers(shape, 260, 390) && !covers(shape, 260, 396);
  }));
  expect_shape(shape_of(other.get(), xid(panel), ShapeBounding), 520, 400);
}

// xcompmgr on the session's display for the life of the fixture.
class Compositor {
 public:
  Compositor() {
    const char* argv[] = {"xcompmgr", nullptr};
    if (posix_spawnp(&pid_, "xcompmgr", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
  }
  ~Compositor() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

 private:
  pid_t pid_ = 0;
};

TEST_F(QuickPanelShapeTest, UnderACompositorTheWindowIsClearAndOnlyTheCardTakesInput) {
  Compositor compositor;
  ASSERT_TRUE(compositor.started()) << "xcompmgr is missing; run scripts/deps.sh";
  GdkScreen* screen = gdk_screen_get_default();
  ASSERT_TRUE(turn_until([&] { return gdk_screen_is_composited(screen) == TRUE; }));

  GtkQuickPanel panel{quick_test_app()};
  EXPECT_TRUE(panel.composited());
  EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(panel.gtk())), gdk_screen_get_rgba_visual(screen));
  WebKitWebView* view = add_view(panel);
  show(panel, {200, 300, 520, 204});
  GdkRGBA background;
  webkit_web_view_get_background_color(view, &background);
  EXPECT_EQ(background.alpha, 0) << "only the page's own drawing shows";
  ASSERT_TRUE(turn_until([&] { return shape_of(other.get(), xid(panel), ShapeInput).size() > 1; }));
  expect_shape(shape_of(other.get(), xid(panel), ShapeInput), 520, 204);
  // The window itself stays whole: the compositor blends its clear pixels.
  Bool bounding = True, clip = False;
  int bx, by, cx, cy;
  unsigned bw, bh, cw, ch;
  XShapeQueryExtents(other.get(), xid(panel), &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
  EXPECT_FALSE(bounding);
}

}  // namespace
}  // namespace vesk::linux_ui
