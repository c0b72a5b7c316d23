// The floating button's window on the private X server and window manager:
// its states and place as the X server holds them, its outline, a click and
// a drag made with XTest, and hiding when its switch goes off.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
// clang-format on

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "linux/floating_button_gtk.h"
#include "linux/glib_ptr.h"
#include "linux/x11/ptr.h"
#include "presence/floating_button.h"
#include "support/fake_host.h"
#include "support/turn_until.h"
#include "unit/presence/floating_fakes.h"
#include "wm_state.h"
#include "xtest_pointer.h"

namespace vesk::linux_ui {
namespace {

using testing::pump;
using testing::turn_until;

// A FakeHost that gives the workspace view a window whose shown flag the tests set themselves, so
// button.update() can see the workspace as open or closed.
class Host : public vesk::testing::FakeHost {
 public:
  // Only the workspace view has a window; any other view, or a null one, yields nullptr. The
  // const_cast is needed because this override is const while the returned pointer is not.
  platform::Window* window_of(const platform::WebView* view) const override {
    if (view && view == views.workspace) return const_cast<presence::SwitchableWindow*>(&workspace_window);
    return nullptr;
  }
  presence::SwitchableWindow workspace_window;
};

// The factory records the GTK window it builds in `made`. `other` is a second X connection, so the
// checks read the window's state as another client sees it, not through GTK's own connection.
class FloatingButtonGtkTest : public ::testing::Test {
 protected:
  // The switch starts on and the workspace starts hidden, the state in which shown() expects
  // update() to build and show the button.
  void SetUp() override {
    other.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(other);
    host.settings().register_defaults({{"presence.floatingButton", true}});
    host.workspace_window.shown = false;
  }
  ::Window xid() { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(made->gtk()))); }
  // Where the X server has the window, and its size.
  platform::Rect x_frame() {
    // Translating the window's origin to the root gives its place on screen even when the window
    // manager has reparented it into a frame; the size comes from the attributes.
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(other.get(), xid(), DefaultRootWindow(other.get()), 0, 0, &x, &y, &child);
    XWindowAttributes a;
    XGetWindowAttributes(other.get(), xid(), &a);
    return {double(x), double(y), double(a.width), double(a.height)};
  }
  bool mapped() {
    XWindowAttributes a;
    // IsViewable needs the window and every ancestor mapped; a failed XGetWindowAttributes counts
    // as not mapped.
    return XGetWindowAttributes(other.get(), xid(), &a) && a.map_state == IsViewable;
  }
  // update() builds the window through the factory, so `made` stays null until then. Waiting for
  // full opacity and an ended animation lets each test start from a settled window.
  void shown() {
    button.update();
    ASSERT_TRUE(made);
    ASSERT_TRUE(turn_until([&] { return mapped() && made->opacity() == 1 && !made->animating(); }));
  }
  void pointer_to(double x, double y) { testing::pointer_to(other.get(), x, y); }
  void button_(bool down) { testing::button_1(other.get(), down); }

  Host host;
  // Not owning: the FloatingButton holds the window the factory returned.
  GtkFloatingButton* made = nullptr;
  int opened = 0;
  std::vector<std::vector<std::string>> dropped;
  // Declared after host, made, opened and dropped, so all of them exist before the button is built
  // and before its callbacks can run.
  presence::FloatingButton button{
      host,
      {[this] {
         auto w = std::make_unique<GtkFloatingButton>();
         made = w.get();
         return w;
       },
       [this] { ++opened; }, [this](std::vector<std::string> paths) { dropped.push_back(std::move(paths)); }}};
  DisplayPtr other;
};

// ABOVE and SKIP_TASKBAR are awaited because the window manager sets them some time after mapping;
// once they are present, SKIP_PAGER is read only once.
TEST_F(FloatingButtonGtkTest, ItFloatsAboveOnEveryWorkspaceOutOfTheTaskBarAtTheBottomRight) {
  shown();
  ASSERT_TRUE(turn_until([&] {
    auto s = wm_state(other.get(), xid());
    return s.contains("_NET_WM_STATE_ABOVE") && s.contains("_NET_WM_STATE_SKIP_TASKBAR");
  }));
  const auto state = wm_state(other.get(), xid());
  EXPECT_TRUE(state.contains("_NET_WM_STATE_SKIP_PAGER"));
  EXPECT_TRUE(on_every_workspace(other.get(), xid()));

  const auto area = made->primary_area();
  ASSERT_TRUE(area);
  const double w = made->frame().width;
  EXPECT_GE(w, 90 + 1);
  EXPECT_LE(w, 250);
  // The button must sit 16 pixels in from the right and bottom of the primary area, 66 tall. For
  // example, an area at 0,0 of 1920x1080 with w=180 puts it at 1724,998.
  ASSERT_TRUE(turn_until([&] {
    const auto f = x_frame();
    return f.x == area->x + area->width - w - 16 && f.y == area->y + area->height - 66 - 16 && f.width == w &&
           f.height == 66;
  })) << x_frame().x
      << "," << x_frame().y << " " << x_frame().width << "x" << x_frame().height;

  // The window is cut to the pill (without a compositor) or takes input only
  // on it (with one): its corners let the clicks through.
  Bool bounding = False, clip = False;
  int bx, by, cx, cy;
  unsigned bw, bh, cw, ch;
  // `bounding` is true only when a bounding shape is set; the input rectangles are fetched
  // separately, because a composited window may have only an input shape.
  XShapeQueryExtents(other.get(), xid(), &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
  int count = 0, ordering = 0;
  XPtr<XRectangle> input(XShapeGetRectangles(other.get(), xid(), ShapeInput, &count, &ordering));
  // A rounded outline needs more than one rectangle, so a single input rectangle would mean the
  // input shape is a plain box.
  EXPECT_TRUE(bounding || count > 1) << "a shape follows the rounded pill";
}

TEST_F(FloatingButtonGtkTest, AClickOpensTheWorkspaceAndADragMovesTheButtonAndIsKept) {
  shown();
  // Waits until the X server's position agrees with the button's own frame, so `start` is the
  // settled place.
  ASSERT_TRUE(turn_until([&] { return x_frame().x == made->frame().x; }));
  const auto start = x_frame();
  // 33 is half the 66-pixel height, so the press lands in the middle of the pill.
  const double cx = start.x + start.width / 2, cy = start.y + 33;
  pointer_to(cx, cy);
  button_(true);
  // A move of 2 pixels while the button is held still has to count as a click.
  pointer_to(cx + 2, cy);
  button_(false);
  ASSERT_TRUE(turn_until([&] { return opened == 1; }));

  pointer_to(cx, cy);
  button_(true);
  // Ten steps of (-4, -3) add up to (-40, -30), the offset both the window and the saved setting
  // are checked against.
  for (int i = 1; i <= 10; ++i) pointer_to(cx - 4 * i, cy - 3 * i);
  button_(false);
  ASSERT_TRUE(turn_until([&] {
    const auto f = x_frame();
    return f.x == start.x - 40 && f.y == start.y - 30;
  })) << x_frame().x
      << "," << x_frame().y;
  // The condition never holds, so the loop turns until turn_until gives up; an open caused late by
  // the drag would show up by then.
  turn_until([] { return false; }, 1);
  EXPECT_EQ(opened, 1) << "a drag does not open the workspace";
  const auto saved = host.settings().value("VeskFloatingButton");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["x"], start.x - 40);
  EXPECT_EQ((*saved)["y"], start.y - 30);
}

TEST_F(FloatingButtonGtkTest, TheSwitchOffHidesItAndOnBringsItBack) {
  shown();
  host.settings().set("presence.floatingButton", false);
  button.update();
  // Both the X server's map state and the widget's own visibility must turn off.
  ASSERT_TRUE(turn_until([&] { return !mapped() && !made->visible(); }));
  host.settings().set("presence.floatingButton", true);
  button.update();
  ASSERT_TRUE(turn_until([&] { return mapped() && made->opacity() == 1; }));
  // Shown again, it is again above everything on every workspace.
  EXPECT_TRUE(turn_until([&] {
    const auto state = wm_state(other.get(), xid());
    return state.contains("_NET_WM_STATE_ABOVE") && on_every_workspace(other.get(), xid());
  }));
  // The workspace coming back hides it too.
  host.workspace_window.shown = true;
  // An open workspace hides the button even though the switch is still on.
  button.update();
  ASSERT_TRUE(turn_until([&] { return !mapped(); }));
}

TEST_F(FloatingButtonGtkTest, ItIsAnAccessibleButtonThatOpensTheWorkspaceWhenPressed) {
  shown();
  // The second argument becomes the accessible description checked below.
  button.show_companion("Ada", "Thinking");
  AtkObject* a = gtk_widget_get_accessible(GTK_WIDGET(made->gtk()));
  ASSERT_TRUE(a);
  EXPECT_EQ(atk_object_get_role(a), ATK_ROLE_PUSH_BUTTON);
  EXPECT_STREQ(atk_object_get_name(a), "L:Show Vesk");
  EXPECT_STREQ(atk_object_get_description(a), "Thinking");
  ASSERT_TRUE(ATK_IS_ACTION(a));
  EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(a)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(a), 0), "click");
  // `opened` is read straight after the action with no loop turn, so the action has to call the
  // open callback synchronously.
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(a), 0));
  EXPECT_EQ(opened, 1);
}

TEST_F(FloatingButtonGtkTest, AnIdleButtonNeitherTicksNorRedraws) {
  shown();
  button.show_companion("Ada", "Thinking");
  // Lets anything started by show_companion finish before the draw count is taken.
  turn_until([] { return false; }, 1);
  const auto draws = made->draws();
  EXPECT_FALSE(made->animating());
  turn_until([] { return false; }, 1);
  // No draw during a full idle stretch means no timer or animation is still running.
  EXPECT_EQ(made->draws(), draws);
}

// Another window offering file addresses to drag, as a file manager does.
class FileSource {
 public:
  // A second toplevel at 60,60 that offers a single text/uri-list target for copy drags started
  // with button 1.
  explicit FileSource(std::vector<std::string> uris) : uris_(std::move(uris)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 120);
    gtk_window_move(GTK_WINDOW(window_), 60, 60);
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(window_, GDK_BUTTON1_MASK, kTargets, 1, GDK_ACTION_COPY);
    // The unary + turns the captureless lambda into a plain function pointer that G_CALLBACK can
    // cast; the FileSource itself is passed as user data.
    g_signal_connect(window_, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
                       auto& offered = static_cast<FileSource*>(self)->uris_;
                       std::vector<gchar*> list;
                       // u.data() gives non-const pointers into strings the source owns, and the
                       // list ends with nullptr, as gtk_selection_data_set_uris expects.
                       for (auto& u : offered) list.push_back(u.data());
                       list.push_back(nullptr);
                       gtk_selection_data_set_uris(data, list.data());
                     }),
                     this);
    gtk_widget_show(window_);
  }
  ~FileSource() { gtk_widget_destroy(window_); }
  GtkWidget* widget() const { return window_; }

 private:
  std::vector<std::string> uris_;
  GtkWidget* window_;
};

// Each test gets a temporary folder holding an empty subfolder and a small text file to offer in
// drags.
class FloatingDropGtkTest : public FloatingButtonGtkTest {
 protected:
  void SetUp() override {
    FloatingButtonGtkTest::SetUp();
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "notes.txt") << "hi";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string uri(const std::string& name) {
    GCharPtr u(g_filename_to_uri((dir / name).c_str(), nullptr, nullptr));
    return u.get();
  }
  std::string shown_value() {
    const char* d = atk_object_get_description(gtk_widget_get_accessible(GTK_WIDGET(made->gtk())));
    // An absent description reads as "", so the tests can compare plain strings.
    return d ? d : "";
  }
  // Drags from the source onto the button with the real pointer; `over`
  // runs while the drag hovers there.
  void drag(FileSource& source, const std::function<void()>& over) {
    // After mapping, the pause lets the window manager settle the source's place. The press goes
    // at (100, 60) from its origin, the middle of its 200x120 default size, and the drop goes to
    // the middle of the pill.
    ASSERT_TRUE(turn_until([&] { return gtk_widget_get_mapped(source.widget()); }));
    pump(300);
    int sx = 0, sy = 0;
    gdk_window_get_origin(gtk_widget_get_window(source.widget()), &sx, &sy);
    const auto to = x_frame();
    const double fx = sx + 100, fy = sy + 60, tx = to.x + to.width / 2, ty = to.y + 33;
    testing::drag_by_hand(other.get(), fx, fy, tx, ty, over);
    pump(500);
  }
  // The process id in the name keeps concurrent runs from sharing a folder.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("floating-drop-" + std::to_string(::getpid()));
};

// The folder goes along so that the page can name it as left out; the web
// address is no file and is dropped here.
TEST_F(FloatingDropGtkTest, AFileDraggedWithAFolderIsAcceptedAndBothArePassedOnToBeSorted) {
  shown();
  // The paths must arrive in the offered order with the web address left out, the pill must show
  // the drop hint while hovering and clear it afterwards, and nothing may open the workspace.
  FileSource source({uri("folder"), uri("notes.txt"), "https://example.com/page"});
  std::string while_over;
  drag(source, [&] { while_over = shown_value(); });
  EXPECT_EQ(while_over, "L:Drop files");
  ASSERT_TRUE(turn_until([&] { return !dropped.empty(); }, 5));
  EXPECT_EQ(dropped[0], (std::vector<std::string>{(dir / "folder").string(), (dir / "notes.txt").string()}));
  EXPECT_EQ(shown_value(), "");
  EXPECT_EQ(opened, 0);
}

TEST_F(FloatingDropGtkTest, AFolderAloneIsRefused) {
  shown();
  FileSource source({uri("folder")});
  // Starting with a non-empty value shows that `over` really ran when it reads "".
  std::string while_over = "unset";
  drag(source, [&] { while_over = shown_value(); });
  EXPECT_EQ(while_over, "") << "the pill does not react";
  pump(300);
  EXPECT_TRUE(dropped.empty());
}

}  // namespace
}  // namespace vesk::linux_ui
