/*
 * Shows the quick chat panel as an undecorated GTK window and animates its position, size and
 * opacity. show, fade_out and set_frame each build an Animation and pass it to start, which
 * registers at most one tick callback. on_tick eases between the animation's ends on each frame
 * and hands the result to apply. frame_ and opacity_ keep the last applied values, so a new
 * animation starts wherever the previous one stopped. size-allocate drives update_shape, which
 * recuts the window or its input region to the rounded card.
 */
#include "linux/quick_panel_gtk.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "linux/floating_window_state.h"
#include "linux/glib_ptr.h"
#include "presence/motion.h"

namespace vesk::linux_ui {

namespace {

platform::WindowSpec panel_layout() {
  platform::WindowSpec layout;
  layout.width = 520;
  layout.height = 204;
  layout.title = "Vesk";
  return layout;
}

// Linear interpolation: t = 0 gives a, t = 1 gives b, and t = 0.5 gives the midpoint. A t outside
// 0..1 extrapolates, which an eased curve may produce.
double mix(double a, double b, double t) { return a + (b - a) * t; }

using CairoPtr = std::unique_ptr<cairo_t, FreeWith<cairo_destroy>>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, FreeWith<cairo_surface_destroy>>;
using RegionPtr = std::unique_ptr<cairo_region_t, FreeWith<cairo_region_destroy>>;

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  // The radius is capped at half the shorter side. For example, a 40 by 20 rect with radius 14
  // gets radius 10, so its short ends become semicircles.
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  // The arcs run clockwise from the top-right corner. cairo joins each arc to the previous one
  // with a straight line, and those lines form the sides.
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

GtkQuickPanel::GtkQuickPanel(GtkApplication* app) : window_(app, panel_layout(), nullptr), frame_{0, 0, 520, 204} {
  GtkWindow* w = window_.gtk();
  gtk_window_set_decorated(w, FALSE);
  // The app's menu bar belongs to the main windows; here it would take the
  // height the page asks for.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w), FALSE);
  keep_above_on_every_workspace(w);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_position(w, GTK_WIN_POS_NONE);
  // Clear where the page draws nothing, when a compositor can show it.
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(w));
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(GTK_WIDGET(w), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(w), TRUE);
    composited_ = true;
  }
  g_signal_connect(w, "size-allocate", G_CALLBACK(on_size_allocate), this);
  // Shapes the window now. The size-allocate handler reshapes it when its size changes later.
  update_shape(520, 204);
}

// The web view is packed after the window is made: before each show its own
// background goes clear, so that only the page's drawing shows over the
// clear window.
void GtkQuickPanel::clear_page_background() {
  if (!composited_) return;
  GListPtr children(gtk_container_get_children(window_.content()));
  for (GList* l = children.get(); l; l = l->next) {
    if (!WEBKIT_IS_WEB_VIEW(l->data)) continue;
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(l->data), &clear);
  }
}

void GtkQuickPanel::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
  static_cast<GtkQuickPanel*>(data)->update_shape(allocation->width, allocation->height);
}

// The card's outline as the window's shape. Without a compositor it cuts the
// window itself, so the margin and the corners show what lies below; with
// one it limits only input, so clicks in the clear margin go to the window
// below.
void GtkQuickPanel::update_shape(int width, int height) {
  // Skips zero sizes and repeated sizes, because size-allocate fires on every allocation even when
  // the size is unchanged.
  if (width <= 0 || height <= 0 || (width == shaped_width_ && height == shaped_height_)) return;
  shaped_width_ = width;
  shaped_height_ = height;
  // An A1 surface holds one bit per pixel, so the region covers exactly the pixels inside the
  // filled card.
  SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A1, width, height));
  CairoPtr cr(cairo_create(mask.get()));
  rounded_rect(cr.get(), kCardMargin, kCardMargin, width - 2 * kCardMargin, height - 2 * kCardMargin, kCardRadius);
  cairo_fill(cr.get());
  // The cairo context is destroyed before the region is read from the mask.
  cr.reset();
  RegionPtr region(gdk_cairo_region_create_from_surface(mask.get()));
  GtkWidget* widget = GTK_WIDGET(window_.gtk());
  if (composited_) {
    gtk_widget_input_shape_combine_region(widget, region.get());
  } else {
    gtk_widget_shape_combine_region(widget, region.get());
  }
}

GtkQuickPanel::~GtkQuickPanel() {
  if (tick_) gtk_widget_remove_tick_callback(GTK_WIDGET(window_.gtk()), tick_);
  g_signal_handlers_disconnect_by_data(window_.gtk(), this);
}

std::optional<platform::Rect> GtkQuickPanel::pointer_screen_area() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      monitor = gdk_display_get_monitor_at_point(display, x, y);
    }
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return platform::Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
}

bool GtkQuickPanel::reduce_motion() const {
  gboolean animations = TRUE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

void GtkQuickPanel::apply(const platform::Rect& frame, double alpha) {
  GtkWindow* w = window_.gtk();
  const int x = static_cast<int>(std::lround(frame.x)), y = static_cast<int>(std::lround(frame.y));
  const int width = static_cast<int>(std::lround(frame.width)), height = static_cast<int>(std::lround(frame.height));
  // Also moves while the window is unmapped, so the first show places it even when frame_ already
  // equals the start frame.
  if (std::lround(frame_.x) != x || std::lround(frame_.y) != y || !gtk_widget_get_mapped(GTK_WIDGET(w)))
    gtk_window_move(w, x, y);
  if (std::lround(frame_.width) != width || std::lround(frame_.height) != height) gtk_window_resize(w, width, height);
  frame_ = frame;
  opacity_ = alpha;
  gtk_widget_set_opacity(GTK_WIDGET(w), alpha);
}

void GtkQuickPanel::show(const platform::Rect& start_frame, const platform::Rect& target, platform::Motion motion) {
  animation_.reset();
  clear_page_background();
  GtkWindow* w = window_.gtk();
  gtk_window_resize(w, static_cast<int>(start_frame.width), static_cast<int>(start_frame.height));
  // Starts fully transparent at the start frame; the animation then fades to 1 while moving to the
  // target.
  apply(start_frame, 0);
  window_.present();
  start({start_frame, target, 0, 1, motion, false});
}

// Fades to 0 from the current frame and opacity without moving, and hides the window at the end.
void GtkQuickPanel::fade_out(platform::Motion motion) { start({frame_, frame_, opacity_, 0, motion, true}); }

void GtkQuickPanel::set_frame(const platform::Rect& target, std::optional<platform::Motion> motion) {
  if (!motion) {
    // A fade under way keeps going from the new frame.
    if (animation_) animation_->from = animation_->to = target;
    apply(target, opacity_);
    return;
  }
  // A frame change during an animation keeps the opacity that animation was heading for and its
  // hide flag. A fade-out that is moved partway through therefore still hides.
  const double alpha_to = animation_ ? animation_->alpha_to : opacity_;
  const bool hide = animation_ && animation_->hide_at_end;
  start({frame_, target, opacity_, alpha_to, *motion, hide});
}

void GtkQuickPanel::start(Animation animation) {
  animation_ = animation;
  // Only one tick callback exists at a time. A new animation replaces the old one, and the running
  // callback picks it up on its next frame.
  if (!tick_) tick_ = gtk_widget_add_tick_callback(GTK_WIDGET(window_.gtk()), &GtkQuickPanel::on_tick, this, nullptr);
}

gboolean GtkQuickPanel::on_tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<GtkQuickPanel*>(data);
  if (!self->animation_) {
    self->tick_ = 0;
    return G_SOURCE_REMOVE;
  }
  auto& a = *self->animation_;
  const std::int64_t now = gdk_frame_clock_get_frame_time(clock);
  // The first frame sets the start time, so t begins at 0 on the first drawn frame rather than
  // when start was called.
  if (a.start_us < 0) a.start_us = now;
  // For example, a 0.2 s motion 100000 µs after its start gives t = 0.5. A zero-length motion
  // jumps straight to the end.
  const double t = a.motion.seconds > 0 ? double(now - a.start_us) / (a.motion.seconds * 1e6) : 1;
  const double p = presence::ease(a.motion.curve, std::min(t, 1.0));
  ++self->frames_;
  const platform::Rect frame{mix(a.from.x, a.to.x, p), mix(a.from.y, a.to.y, p), mix(a.from.width, a.to.width, p),
                             mix(a.from.height, a.to.height, p)};
  // Opacity never overshoots.
  self->apply(frame, std::clamp(mix(a.alpha_from, a.alpha_to, std::clamp(p, 0.0, 1.0)), 0.0, 1.0));
  if (t < 1) return G_SOURCE_CONTINUE;
  // Hides only when the hide flag is set and the applied opacity actually reached 0.
  const bool hide = a.hide_at_end && self->opacity_ == 0;
  self->animation_.reset();
  self->tick_ = 0;
  if (hide) gtk_widget_hide(GTK_WIDGET(self->window_.gtk()));
  return G_SOURCE_REMOVE;
}

}  // namespace vesk::linux_ui
