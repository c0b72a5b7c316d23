#include "linux/gtk_window.h"

#include <utility>

namespace vesk::linux_ui {

using namespace vesk::platform;

GtkShellWindow::GtkShellWindow(GtkApplication* app, const WindowSpec& layout,
                               std::function<void(const Rect&)> save_frame)
    : save_frame_(std::move(save_frame)), resizable_(layout.resizable) {
  // GTK keeps a toplevel of its own until it is destroyed; this is a second
  // reference, so the object outlives that for as long as this does.
  window_ = GObjectPtr<GtkWindow>::sink(GTK_WINDOW(gtk_application_window_new(app)));
  gtk_window_set_title(window_.get(), layout.title.c_str());
  gtk_window_set_default_size(window_.get(), static_cast<int>(layout.width), static_cast<int>(layout.height));
  gtk_window_set_resizable(window_.get(), layout.resizable);
  if (layout.min_width > 0 || layout.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(layout.min_width);
    hints.min_height = static_cast<int>(layout.min_height);
    gtk_window_set_geometry_hints(window_.get(), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!layout.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(window_.get()), static_cast<int>(layout.width),
                                static_cast<int>(layout.height));
  }
  // A window that cannot be minimised is still an ordinary top-level one
  // (a dialog type would keep it above the app's other windows, the quick
  // chat panel included): the window manager is only asked to offer no
  // minimise action.
  if (!layout.minimizable) {
    // The functions are listed one by one: window managers such as openbox
    // ignore the "all but these" form.
    const auto functions = static_cast<GdkWMFunction>(
        GDK_FUNC_MOVE | GDK_FUNC_CLOSE | (layout.resizable ? GDK_FUNC_RESIZE | GDK_FUNC_MAXIMIZE : 0));
    g_signal_connect(window_.get(), "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                       gdk_window_set_functions(gtk_widget_get_window(widget),
                                                static_cast<GdkWMFunction>(GPOINTER_TO_INT(data)));
                     }),
                     GINT_TO_POINTER(functions));
  }
  gtk_window_set_position(window_.get(), GTK_WIN_POS_CENTER);
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_.get()), box_);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
}

GtkShellWindow::~GtkShellWindow() {
  if (save_source_) g_source_remove(save_source_);
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  // Hands GTK's own reference back; ours goes with the member.
  gtk_widget_destroy(GTK_WIDGET(window_.get()));
}

void GtkShellWindow::set_title(const std::string& title) { gtk_window_set_title(window_.get(), title.c_str()); }

void GtkShellWindow::present() {
  gtk_widget_show_all(GTK_WIDGET(window_.get()));
  gtk_window_present_with_time(window_.get(), GDK_CURRENT_TIME);
}

bool GtkShellWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_.get())) && !minimized_; }

void GtkShellWindow::minimize() { gtk_window_iconify(window_.get()); }
void GtkShellWindow::unminimize() { gtk_window_deiconify(window_.get()); }

void GtkShellWindow::zoom() {
  if (gtk_window_is_maximized(window_.get())) gtk_window_unmaximize(window_.get());
  else gtk_window_maximize(window_.get());
}

bool GtkShellWindow::resizable() const { return resizable_; }

Rect GtkShellWindow::frame() const {
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(window_.get(), &x, &y);
  gtk_window_get_size(window_.get(), &w, &h);
  return Rect{double(x), double(y), double(w), double(h)};
}

void GtkShellWindow::move_to(double x, double y) { gtk_window_move(window_.get(), int(x), int(y)); }

Rect GtkShellWindow::work_area() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return Rect{0, 0, 1920, 1080};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
}

void GtkShellWindow::close() {
  if (events_.should_close && !events_.should_close()) return;
  if (events_.will_close) events_.will_close();
  gtk_widget_hide(GTK_WIDGET(window_.get()));
}

namespace {
constexpr int kNoticeAction = 1;
}  // namespace

void GtkShellWindow::show_notice(const Notice& notice) {
  hide_notice();
  notice_action_ = notice.on_action;
  notice_bar_ = gtk_info_bar_new();
  GtkInfoBar* bar = GTK_INFO_BAR(notice_bar_);
  gtk_info_bar_set_message_type(bar, GTK_MESSAGE_WARNING);
  gtk_info_bar_set_show_close_button(bar, TRUE);
  GtkWidget* label = gtk_label_new(notice.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(bar)), label);
  if (!notice.action.empty()) gtk_info_bar_add_button(bar, notice.action.c_str(), kNoticeAction);
  g_signal_connect(bar, "response", G_CALLBACK(on_notice_response), this);
  gtk_box_pack_start(GTK_BOX(box_), notice_bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box_), notice_bar_, 0);
  gtk_widget_show_all(notice_bar_);
  // present() shows every child; the notice is shown only through here.
  gtk_widget_set_no_show_all(notice_bar_, TRUE);
}

void GtkShellWindow::hide_notice() {
  notice_action_ = nullptr;
  if (!notice_bar_) return;
  // The bar may be the one whose button is being handled: destroy it later.
  GtkWidget* bar = std::exchange(notice_bar_, nullptr);
  g_signal_handlers_disconnect_by_data(bar, this);
  gtk_widget_hide(bar);
  // The idle source holds a reference of its own until it has run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(bar), g_object_unref);
}

void GtkShellWindow::on_notice_response(GtkInfoBar*, int response, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  auto action = response == kNoticeAction ? self->notice_action_ : std::function<void()>();
  self->hide_notice();
  if (action) action();
}

void GtkShellWindow::restore_frame(const Rect& frame) {
  GdkDisplay* display = gdk_display_get_default();
  const int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    // Only a frame whose title area is on some screen is worth restoring.
    if (frame.x + 40 >= area.x && frame.x + 40 <= area.x + area.width && frame.y >= area.y &&
        frame.y <= area.y + area.height - 40) {
      gtk_window_set_position(window_.get(), GTK_WIN_POS_NONE);
      gtk_window_move(window_.get(), int(frame.x), int(frame.y));
      if (resizable_) gtk_window_resize(window_.get(), int(frame.width), int(frame.height));
      return;
    }
  }
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Closing never destroys the window: it is hidden and shown again later.
  static_cast<GtkShellWindow*>(data)->close();
  return TRUE;
}

gboolean GtkShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    self->minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    auto& cb = self->minimized_ ? self->events_.did_minimize : self->events_.did_deminimize;
    if (cb) cb();
  }
  return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->events_.did_become_key) self->events_.did_become_key();
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->events_.did_resign_key) self->events_.did_resign_key();
  return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (!self->save_frame_) return FALSE;
  // Save once the window has settled, not on every step of a drag.
  if (self->save_source_) g_source_remove(self->save_source_);
  self->save_source_ = g_timeout_add(
      400,
      [](gpointer d) -> gboolean {
        auto* s = static_cast<GtkShellWindow*>(d);
        s->save_source_ = 0;
        if (gtk_widget_get_visible(GTK_WIDGET(s->window_.get())) && !s->minimized_ &&
            !gtk_window_is_maximized(s->window_.get())) {
          s->save_frame_(s->frame());
        }
        return G_SOURCE_REMOVE;
      },
      self);
  return FALSE;
}

}  // namespace vesk::linux_ui
