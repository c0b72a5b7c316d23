#pragma once
// A top-level GTK window of the shell.
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "linux/gobject_ptr.h"
#include "platform/ui.h"
#include "platform/window.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class GtkShellWindow final : public platform::Window {
 public:
  // `save_frame` is called after the window moved or resized (nullptr: the
  // frame is not kept).
  GtkShellWindow(GtkApplication* app, const WindowSpec& layout, std::function<void(const Rect&)> save_frame);
  ~GtkShellWindow() override;

  GtkWindow* gtk() const { return window_.get(); }
  // Where the window's content (its web view) goes, below any notice.
  GtkContainer* content() const { return GTK_CONTAINER(box_); }

  void set_events(WindowEvents events) override { events_ = std::move(events); }
  void set_title(const std::string& title) override;
  void present() override;
  bool visible() const override;
  bool minimized() const override { return minimized_; }
  void minimize() override;
  void unminimize() override;
  void zoom() override;
  bool resizable() const override;
  Rect frame() const override;
  void move_to(double x, double y) override;
  Rect work_area() const override;
  void close() override;
  bool sheet_attached() const override { return modal_children_ > 0; }
  void show_notice(const Notice& notice) override;
  void hide_notice() override;

  // Modal dialogs shown over this window count as attached sheets.
  void modal_opened() { ++modal_children_; }
  void modal_closed() { --modal_children_; }

  // Restores a saved frame if it still lies on a screen.
  void restore_frame(const Rect& frame);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_notice_response(GtkInfoBar*, int response, gpointer self);

  GObjectPtr<GtkWindow> window_;
  GtkWidget* box_ = nullptr;
  GtkWidget* notice_bar_ = nullptr;
  std::function<void()> notice_action_;
  WindowEvents events_;
  std::function<void(const Rect&)> save_frame_;
  unsigned save_source_ = 0;
  bool minimized_ = false;
  bool resizable_ = true;
  int modal_children_ = 0;
};

}  // namespace vesk::linux_ui
