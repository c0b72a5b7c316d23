// Files dropped on the floating button from another program: a drag source
// in a process of its own (as a file manager is) offers a text/uri-list, the
// pointer carries it over the button with XTest, and the whole XDND exchange
// goes through the X server, as on a desktop.
#include <gtest/gtest.h>
// clang-format off
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <X11/Xlib.h>
// clang-format on

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "linux/floating_button_gtk.h"
#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"
#include "linux/x11/ptr.h"
#include "support/turn_until.h"
#include "test_paths.h"
#include "xtest_pointer.h"

namespace vesk::linux_ui {
namespace {

using testing::drag_by_hand;
using testing::pump;
using testing::turn_until;
using Paths = std::vector<std::string>;

// The drag source process and the lines it prints.
class DragSource {
 public:
  explicit DragSource(const std::vector<std::string>& uris) {
    const std::string script = std::string(VESK_SOURCE_DIR) + "/tests/integration/presence/uri_drag_source.py";
    std::vector<const char*> argv{"/usr/bin/python3", script.c_str()};
    for (const auto& u : uris) argv.push_back(u.c_str());
    argv.push_back(nullptr);
    GErrorSlot error;
    process_ = GObjectPtr<GSubprocess>(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.out()));
    if (!process_) return;
    lines_ = GObjectPtr<GDataInputStream>(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
    read_next();
  }
  ~DragSource() {
    g_cancellable_cancel(cancel_.get());
    if (process_) {
      g_subprocess_force_exit(process_.get());
      g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    // The cancelled read reports to the loop; let it, while `this` lives.
    turn_until([&] { return !reading_; }, 5);
  }

  bool started() const { return static_cast<bool>(process_); }
  // The lines printed so far.
  const std::vector<std::string>& said() const { return said_; }
  bool has_said(const std::string& prefix) const {
    for (const auto& l : said_) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }

 private:
  void read_next() {
    reading_ = true;
    g_data_input_stream_read_line_async(
        lines_.get(), G_PRIORITY_DEFAULT, cancel_.get(),
        [](GObject* stream, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<DragSource*>(data);
          self->reading_ = false;
          GCharPtr line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(stream), result, nullptr, nullptr));
          if (!line) return;  // the end, or cancelled
          self->said_.emplace_back(line.get());
          self->read_next();
        },
        this);
  }

  GObjectPtr<GSubprocess> process_;
  GObjectPtr<GDataInputStream> lines_;
  GObjectPtr<GCancellable> cancel_{g_cancellable_new()};
  std::vector<std::string> said_;
  bool reading_ = false;
};

class FloatingDropXdndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    other.reset(XOpenDisplay(nullptr));
    ASSERT_TRUE(other) << "needs the X server of scripts/session.sh";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "hi";
    std::ofstream(dir / "plan ä 2.txt") << "there";
    button.set_events({.drag_enter =
                           [this](const Paths& paths) {
                             entered.push_back(paths);
                             return !paths.empty();
                           },
                       .drop =
                           [this](const Paths& paths) {
                             dropped.push_back(paths);
                             return true;
                           }});
    button.set_look({.width = 180, .title = "Vesk"});
    button.move_to(1200, 700);
    button.fade_in({});
    ASSERT_TRUE(turn_until([&] { return button.visible() && button.opacity() == 1 && !button.animating(); }));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string uri(const std::string& name) {
    GCharPtr u(g_filename_to_uri((dir / name).c_str(), nullptr, nullptr));
    return u.get();
  }
  // Presses on the source's window, carries the drag to (tx, ty) in small
  // steps as a hand does, and lets go there.
  void drag(DragSource& source, double tx, double ty) {
    ASSERT_TRUE(turn_until([&] { return source.has_said("ready"); }, 20)) << "the drag source never showed";
    std::istringstream ready(source.said().front().substr(6));
    double fx = 0, fy = 0;
    ready >> fx >> fy;
    drag_by_hand(other.get(), fx, fy, tx, ty);
    ASSERT_TRUE(turn_until([&] { return source.has_said("ended"); }, 10)) << "the drag never ended";
  }

  GtkFloatingButton button;
  std::vector<Paths> entered;
  std::vector<Paths> dropped;
  DisplayPtr other;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("xdnd-drop-" + std::to_string(::getpid()));
};

TEST_F(FloatingDropXdndTest, TheLocalFilesOfADropFromAnotherProgramReachTheCallbackInOrder) {
  DragSource source({uri("notes.txt"), "https://example.com/page", uri("plan ä 2.txt")});
  ASSERT_TRUE(source.started());
  const auto frame = button.frame();
  drag(source, frame.x + frame.width / 2, frame.y + frame.height / 2);
  ASSERT_TRUE(turn_until([&] { return !dropped.empty(); }, 5)) << "nothing was dropped";
  const Paths expected{(dir / "notes.txt").string(), (dir / "plan ä 2.txt").string()};
  EXPECT_EQ(dropped, std::vector<Paths>{expected});
  ASSERT_FALSE(entered.empty());
  EXPECT_EQ(entered.front(), expected);
}

TEST_F(FloatingDropXdndTest, ADragLetGoBesideTheButtonDropsNothing) {
  DragSource source({uri("notes.txt")});
  ASSERT_TRUE(source.started());
  const auto frame = button.frame();
  drag(source, frame.x - 150, frame.y + frame.height / 2);
  pump(300);
  EXPECT_TRUE(entered.empty());
  EXPECT_TRUE(dropped.empty());
}

}  // namespace
}  // namespace vesk::linux_ui
