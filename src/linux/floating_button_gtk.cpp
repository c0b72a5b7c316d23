/*
 * Shows the floating pill button on GTK 3: a frameless, unfocusable toplevel drawn with cairo and
 * pango, whose accessible offers a "click" action, which takes dropped local files and animates
 * fade, scale and pill opacity from the frame clock. Pointer, crossing and drag events are passed
 * to the callbacks in events_, which decide what happens; set_look and move_to supply what is
 * drawn and where. A single tick callback is added when any tween starts and removes itself once
 * every tween has ended. The constructor stores a pointer to accessible_press_ on the widget under
 * kOwner for the accessible action to read, and the destructor clears it before destroying the
 * window.
 */
#include "linux/floating_button_gtk.h"

#include <gtk/gtk-a11y.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "linux/floating_window_state.h"
#include "linux/glib_ptr.h"
#include "presence/floating_button.h"
#include "presence/motion.h"

namespace vesk::linux_ui {

// The button's window, whose accessible is a button that assistive
// technology can press: its one action, "click", opens the workspace as a
// click does.
struct VeskFloatingWindow {
  GtkWindow parent;
};
struct VeskFloatingWindowClass {
  GtkWindowClass parent_class;
};
struct VeskFloatingAccessible {
  GtkWindowAccessible parent;
};
struct VeskFloatingAccessibleClass {
  GtkWindowAccessibleClass parent_class;
};

// The get_type functions are defined by the G_DEFINE_TYPE macros below; the window's class_init
// needs the accessible's type, so both are declared first.
G_BEGIN_DECLS
GType vesk_floating_window_get_type();
GType vesk_floating_accessible_get_type();
G_END_DECLS

namespace {

// Key under which the constructor stores a pointer to the button's accessible_press_ function on
// the widget; the destructor sets it back to null, so a later action finds nothing to call.
constexpr const char* kOwner = "vesk-floating-button";

// Only index 0 exists. The widget behind the accessible leads to the stored function, which is
// called when present and non-empty; TRUE is returned even when there is nothing to call, since
// the index itself was valid.
gboolean accessible_click(AtkAction* action, gint index) {
  if (index != 0) return FALSE;
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
  if (!widget) return FALSE;
  auto* press = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(widget), kOwner));
  if (press && *press) (*press)();
  return TRUE;
}
// One action, named "click" at index 0; any other index has no name.
gint accessible_actions(AtkAction*) { return 1; }
const gchar* accessible_action_name(AtkAction*, gint index) { return index == 0 ? "click" : nullptr; }

// Fills the AtkAction vtable so assistive technology can list and perform the action.
void accessible_action_init(AtkActionIface* iface) {
  iface->do_action = accessible_click;
  iface->get_n_actions = accessible_actions;
  iface->get_name = accessible_action_name;
}

}  // namespace

// Derives from the window accessible and adds the AtkAction interface; class_init and init have
// nothing more to set.
G_DEFINE_TYPE_WITH_CODE(VeskFloatingAccessible, vesk_floating_accessible, GTK_TYPE_WINDOW_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, accessible_action_init))
static void vesk_floating_accessible_class_init(VeskFloatingAccessibleClass*) {}
static void vesk_floating_accessible_init(VeskFloatingAccessible*) {}

// Differs from GtkWindow only in its accessible type, set in class_init so
// gtk_widget_get_accessible on each instance yields a VeskFloatingAccessible.
G_DEFINE_TYPE(VeskFloatingWindow, vesk_floating_window, GTK_TYPE_WINDOW)
static void vesk_floating_window_class_init(VeskFloatingWindowClass* klass) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), vesk_floating_accessible_get_type());
}
static void vesk_floating_window_init(VeskFloatingWindow*) {}

namespace {

constexpr double kHeight = presence::kFloatingHeight;
// The pill inside the window: a margin of 10 on every side for the shadow.
constexpr double kMargin = 10;
// The pill's top sits kMargin below the window's top.
constexpr double kPillHeight = 46;
// Half of kPillHeight (23 of 46), so the pill's ends are full semicircles.
constexpr double kRadius = 23;

using CairoPtr = std::unique_ptr<cairo_t, FreeWith<cairo_destroy>>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, FreeWith<cairo_surface_destroy>>;
using RegionPtr = std::unique_ptr<cairo_region_t, FreeWith<cairo_region_destroy>>;
using PatternPtr = std::unique_ptr<cairo_pattern_t, FreeWith<cairo_pattern_destroy>>;
using FontPtr = std::unique_ptr<PangoFontDescription, FreeWith<pango_font_description_free>>;
using LayoutPtr = GObjectPtr<PangoLayout>;

// The desktop's interface font at the pill's sizes, in pixels as the points
// of the pill are.
FontPtr font_for(platform::FloatingText style) {
  // Reads gtk-font-name from the default settings and falls back to "Sans" without settings or a
  // name. The size is then set absolutely, 15 px for titles and 11 px for detail, replacing any
  // size in the setting; weight is semibold or normal.
  GCharPtr name;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gchar* raw = nullptr;
    g_object_get(settings, "gtk-font-name", &raw, nullptr);
    name.reset(raw);
  }
  FontPtr font(pango_font_description_from_string(name ? name.get() : "Sans"));
  const bool title = style == platform::FloatingText::Title;
  pango_font_description_set_absolute_size(font.get(), (title ? 15 : 11) * PANGO_SCALE);
  pango_font_description_set_weight(font.get(), title ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
  return font;
}

// A rectangle with elliptical corners, rx across and ry down.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  // Clamped so opposite corners cannot overlap: a box 20 wide with rx 23 gets rx 10.
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  // Each corner is a unit-circle arc drawn under a scale of rx by ry, giving an elliptical
  // quarter; save and restore undo only the transform, while the arc stays on the path.
  auto corner = [&](double cx, double cy, double from, double to) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
  };
  // A new sub-path keeps the first arc from being joined to an earlier current point. Corners run
  // clockwise from the top right, angles measured in cairo's y-down space; close_path draws the
  // left edge.
  cairo_new_sub_path(cr);
  corner(x + w - rx, y + ry, -M_PI / 2, 0);
  corner(x + w - rx, y + h - ry, 0, M_PI / 2);
  corner(x + rx, y + h - ry, M_PI / 2, M_PI);
  corner(x + rx, y + ry, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// An ellipse filling the box, rotated by `degrees` about its centre, started as its own sub-path
// so several ovals can be filled by one cairo_fill.
void oval(cairo_t* cr, double x, double y, double w, double h, double degrees = 0) {
  cairo_save(cr);
  cairo_translate(cr, x + w / 2, y + h / 2);
  cairo_rotate(cr, degrees * M_PI / 180);
  cairo_scale(cr, w / 2, h / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
}

// Components are 0 to 255.
void rgb(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

// A linear gradient across the box (x, y, w, h) at `degrees` (0: left to
// right, 90: bottom to top), as a design tool draws it.
PatternPtr gradient(double x, double y, double w, double h, double degrees, const int from[3], const int to[3]) {
  // The direction's y is negated because cairo's y grows downward, so 90 degrees points up. `half`
  // is half the box's extent along that direction, putting the two stops on the box's extreme
  // edges: at 0 degrees with w 29, dx is 1, half is 14.5, and the line runs from the left edge to
  // the right at mid-height.
  const double a = degrees * M_PI / 180, dx = std::cos(a), dy = -std::sin(a);
  const double half = (std::abs(dx) * w + std::abs(dy) * h) / 2;
  const double cx = x + w / 2, cy = y + h / 2;
  PatternPtr p(cairo_pattern_create_linear(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half));
  cairo_pattern_add_color_stop_rgb(p.get(), 0, from[0] / 255.0, from[1] / 255.0, from[2] / 255.0);
  cairo_pattern_add_color_stop_rgb(p.get(), 1, to[0] / 255.0, to[1] / 255.0, to[2] / 255.0);
  return p;
}

// The companion's portrait in a square of `side` at (x, y).
void draw_portrait(cairo_t* cr, double x, double y, double side) {
  // Clipped to the circle of `side` and filled light grey; the clip stays until the final restore,
  // so the figure cannot spill outside the circle.
  cairo_save(cr);
  cairo_translate(cr, x, y);
  oval(cr, 0, 0, side, side);
  cairo_clip_preserve(cr);
  cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
  cairo_fill(cr);
  // The figure is laid out in units of a 54 square, enlarged by 1.5; for side 38, s is about
  // 1.056. The translate puts the figure's point (21.5, 17) at the square's middle.
  const double s = side / 54 * 1.5;
  cairo_translate(cr, side / 2 - 21.5 * s, side / 2 - 17 * s);
  cairo_scale(cr, s, s);
  // Shapes are filled back to front, so each later fill covers the earlier ones where they
  // overlap.
  rgb(cr, 214, 200, 167);
  oval(cr, 4, 21, 7, 20, 15);
  oval(cr, 36, 21, 7, 20, -17);
  cairo_fill(cr);
  rgb(cr, 215, 201, 169);
  rounded_rect(cr, 13, 38, 8, 9, 4, 4);
  rounded_rect(cr, 24, 38, 8, 9, 4, 4);
  cairo_fill(cr);
  static constexpr int body_from[3] = {240, 231, 210}, body_to[3] = {216, 203, 174};
  auto body = gradient(8, 3, 29, 40, 20, body_from, body_to);
  cairo_set_source(cr, body.get());
  rounded_rect(cr, 8, 3, 29, 40, 13, 16);
  cairo_fill(cr);
  static constexpr int face_from[3] = {247, 236, 207}, face_to[3] = {236, 219, 180};
  auto face = gradient(12, 9, 21, 18, 90, face_from, face_to);
  cairo_set_source(cr, face.get());
  rounded_rect(cr, 12, 9, 21, 18, 9, 8);
  cairo_fill(cr);
  rgb(cr, 73, 63, 45);
  oval(cr, 17, 17, 2, 3);
  oval(cr, 26, 17, 2, 3);
  cairo_fill(cr);
  rgb(cr, 134, 104, 74);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, 21, 21.5);
  cairo_curve_to(cr, 22, 23, 24, 23, 25, 21.5);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// One line of text in the box, cut at the end, centred vertically.
void draw_text(cairo_t* cr, const std::string& text, platform::FloatingText style, double x, double y, double width,
               double height, double alpha) {
  // Nothing is drawn for empty text or no room.
  if (text.empty() || width <= 0) return;
  LayoutPtr layout(pango_cairo_create_layout(cr));
  auto font = font_for(style);
  pango_layout_set_font_description(layout.get(), font.get());
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  // The layout's width in pango units limits the line; with end ellipsis and single-paragraph
  // mode, long text and line breaks stay on one shortened line.
  pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  cairo_set_source_rgba(cr, 1, 1, 1, alpha);
  // Centred by the measured pixel height: a box 20 high with text 18 high draws 1 below y.
  cairo_move_to(cr, x, y + (height - h) / 2);
  pango_cairo_show_layout(cr, layout.get());
}

// No URIs gives an empty list; g_filename_from_uri returns null for addresses that are not files,
// and those are skipped.
std::vector<std::string> local_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  GStrvPtr uris(gtk_selection_data_get_uris(data));
  if (!uris) return paths;
  for (gchar** u = uris.get(); *u; ++u) {
    // Only file addresses; anything else cannot be read as a file.
    GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

// Same target as the one the window offers in kTargets.
GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

}  // namespace

// Created with the custom type so its accessible carries the click action.
GtkFloatingButton::GtkFloatingButton()
    : window_(GObjectPtr<GtkWindow>::sink(
          GTK_WINDOW(g_object_new(vesk_floating_window_get_type(), "type", GTK_WINDOW_TOPLEVEL, nullptr)))) {
  GtkWindow* w = window_.get();
  GtkWidget* widget = GTK_WIDGET(w);
  gtk_window_set_title(w, "Vesk");
  // How tests and window rules tell it from the other windows.
  gtk_window_set_role(w, "vesk-floating-button");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, FALSE);
  keep_above_on_every_workspace(w);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  // A click goes to the button without taking the focus from the person's
  // window.
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_position(w, GTK_WIN_POS_NONE);
  gtk_widget_set_app_paintable(widget, TRUE);
  GdkScreen* screen = gtk_widget_get_screen(widget);
  // The RGBA visual is used only with a compositor; composited_ later chooses whether the shadow
  // is drawn and whether only the input shape or the window itself is cut.
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(widget, rgba);
    composited_ = true;
  }
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                    GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  // Each handler gets this as its data, which lets the destructor disconnect them all at once.
  g_signal_connect(widget, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(widget, "enter-notify-event", G_CALLBACK(on_crossing), this);
  g_signal_connect(widget, "leave-notify-event", G_CALLBACK(on_crossing), this);
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // With no default handling, the drag handlers below must answer every motion with
  // gdk_drag_status and every drop with gtk_drag_finish themselves; only URI lists are taken, as
  // copies.
  gtk_drag_dest_set(widget, GtkDestDefaults(0), kTargets, 1, GDK_ACTION_COPY);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_drag_data), this);
  // Presented to assistive technology as a push button.
  if (AtkObject* a = gtk_widget_get_accessible(widget)) atk_object_set_role(a, ATK_ROLE_PUSH_BUTTON);
  // Read by accessible_click; cleared in the destructor.
  g_object_set_data(G_OBJECT(widget), kOwner, &accessible_press_);
}

// The tick callback and handlers go before the widget is destroyed, so no callback reaches this
// object after it is gone.
GtkFloatingButton::~GtkFloatingButton() {
  GtkWidget* widget = GTK_WIDGET(window_.get());
  if (tick_) gtk_widget_remove_tick_callback(widget, tick_);
  g_signal_handlers_disconnect_by_data(widget, this);
  g_object_set_data(G_OBJECT(widget), kOwner, nullptr);
  gtk_widget_destroy(widget);
}

// Measured in the window's pango context with the same font as draw_text, logical width turned
// from pango units to pixels; empty text is 0 without making a layout.
double GtkFloatingButton::text_width(const std::string& text, platform::FloatingText style) const {
  if (text.empty()) return 0;
  LayoutPtr layout(gtk_widget_create_pango_layout(GTK_WIDGET(window_.get()), text.c_str()));
  auto font = font_for(style);
  pango_layout_set_font_description(layout.get(), font.get());
  PangoRectangle logical;
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return double(logical.width) / PANGO_SCALE;
}

namespace {

// No monitor gives no area.
std::optional<platform::Rect> work_area(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return platform::Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
}

}  // namespace

std::optional<platform::Rect> GtkFloatingButton::screen_area() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  // The monitor under the button's middle; none when that lies off every
  // monitor (a place saved on a screen no longer attached).
  const int cx = static_cast<int>(frame_.x + frame_.width / 2), cy = static_cast<int>(frame_.y + frame_.height / 2);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    if (cx >= g.x && cx < g.x + g.width && cy >= g.y && cy < g.y + g.height) return work_area(m);
  }
  return std::nullopt;
}

std::optional<platform::Rect> GtkFloatingButton::primary_area() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Without a primary monitor the first one is used; with no monitors at all, work_area receives
  // null and returns nothing.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return work_area(monitor);
}

// frame_ keeps the unrounded place, which screen_area and fade_in use; the window itself moves to
// the rounded one.
void GtkFloatingButton::move_to(double x, double y) {
  frame_.x = x;
  frame_.y = y;
  gtk_window_move(window_.get(), static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

void GtkFloatingButton::set_look(const platform::FloatingLook& look) {
  // A resize is needed only for a new width; the input or window shape also depends on whether a
  // badge shows, but a change of badge text alone needs only a redraw.
  const bool resized = look.width != look_.width;
  const bool reshaped = resized || look.badge.empty() != look_.badge.empty();
  look_ = look;
  frame_.width = look.width;
  frame_.height = kHeight;
  if (resized) {
    const int w = static_cast<int>(std::lround(look.width));
    gtk_widget_set_size_request(GTK_WIDGET(window_.get()), w, static_cast<int>(kHeight));
    gtk_window_resize(window_.get(), w, static_cast<int>(kHeight));
  }
  if (reshaped) update_shape();
  gtk_widget_queue_draw(GTK_WIDGET(window_.get()));
}

void GtkFloatingButton::set_tooltip(const std::string& text) {
  gtk_widget_set_tooltip_text(GTK_WIDGET(window_.get()), text.empty() ? nullptr : text.c_str());
}

void GtkFloatingButton::set_accessible(const std::string& label, const std::string& value) {
  AtkObject* a = gtk_widget_get_accessible(GTK_WIDGET(window_.get()));
  if (!a) return;
  atk_object_set_name(a, label.c_str());
  atk_object_set_description(a, value.c_str());
}

// Clicks on the clear margin around the pill fall through to the window
// below; without a compositor the window is cut to the pill, so no dark
// corners show.
void GtkFloatingButton::update_shape() {
  // With no width the previous shape stays.
  const int w = static_cast<int>(std::lround(look_.width)), h = static_cast<int>(kHeight);
  if (w <= 0) return;
  // A one-bit mask: the region comes from the pixels the pill and badge cover.
  SurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A1, w, h));
  CairoPtr cr(cairo_create(mask.get()));
  rounded_rect(cr.get(), kMargin, kMargin, w - 2 * kMargin, kPillHeight, kRadius, kRadius);
  // The same circle draw() fills for the badge, so the badge stays clickable and visible outside
  // the pill.
  if (!look_.badge.empty()) oval(cr.get(), w - kMargin - 15, 1, 18, 18);
  cairo_fill(cr.get());
  // The drawing context is released before the mask is read.
  cr.reset();
  RegionPtr region(gdk_cairo_region_create_from_surface(mask.get()));
  GtkWidget* widget = GTK_WIDGET(window_.get());
  if (composited_) {
    gtk_widget_input_shape_combine_region(widget, region.get());
  } else {
    gtk_widget_shape_combine_region(widget, region.get());
  }
}

bool GtkFloatingButton::reduce_motion() const {
  // Defaults to animations on when there are no settings.
  gboolean animations = TRUE;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
  return !animations;
}

bool GtkFloatingButton::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_.get())); }

void GtkFloatingButton::fade_in(platform::Motion motion) {
  GtkWidget* widget = GTK_WIDGET(window_.get());
  // A hidden window starts fully transparent and is placed at frame_ before it is shown, so it
  // neither flashes opaque nor appears elsewhere.
  if (!gtk_widget_get_visible(widget)) {
    opacity_ = 0;
    gtk_widget_set_opacity(widget, 0);
    gtk_window_move(window_.get(), static_cast<int>(std::lround(frame_.x)), static_cast<int>(std::lround(frame_.y)));
    gtk_widget_show(widget);
  }
  // Starts from the present opacity, so a fade-in that interrupts a fade-out carries on from where
  // it is.
  fade_ = Tween{opacity_, 1, motion.seconds, motion.curve};
  run_ticks();
}

void GtkFloatingButton::fade_out(platform::Motion motion) {
  // The window is hidden in on_tick once this tween ends at opacity 0.
  fade_ = Tween{opacity_, 0, motion.seconds, motion.curve};
  run_ticks();
}

void GtkFloatingButton::feedback(const platform::PillFeedback& f) {
  if (f.kind == platform::PillFeedback::Kind::Scale) {
    // The scale follows the spring curve; the pill alpha is stepped linearly in on_tick.
    scale_tween_ = Tween{scale_, f.target, f.seconds, platform::Curve::EaseOut, true};
  } else {
    alpha_tween_ = Tween{pill_alpha_, f.target, f.seconds, platform::Curve::EaseOut, false};
  }
  run_ticks();
}

void GtkFloatingButton::run_ticks() {
  // tick_ is 0 when no callback is installed; at most one is added.
  if (!tick_)
    tick_ = gtk_widget_add_tick_callback(GTK_WIDGET(window_.get()), &GtkFloatingButton::on_tick, this, nullptr);
}

gboolean GtkFloatingButton::on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<GtkFloatingButton*>(data);
  const std::int64_t now = gdk_frame_clock_get_frame_time(clock);
  // Steps one tween; false once it has ended.
  auto step = [now](Tween& t, double& value) {
    if (t.start_us < 0) t.start_us = now;
    const double elapsed = double(now - t.start_us) / 1e6;
    const bool done = elapsed >= t.seconds;
    double p = 1;
    if (!done) { p = t.spring ? presence::floating_spring(elapsed) : presence::ease(t.curve, elapsed / t.seconds); }
    value = t.from + (t.to - t.from) * p;
    return !done;
  };
  bool redraw = false;
  if (self->fade_) {
    const bool going = step(*self->fade_, self->opacity_);
    // Clamped to the range GTK accepts for opacity.
    self->opacity_ = std::clamp(self->opacity_, 0.0, 1.0);
    gtk_widget_set_opacity(widget, self->opacity_);
    if (!going) {
      // Hidden only when it both aimed for and reached 0.
      const bool hide = self->fade_->to == 0 && self->opacity_ == 0;
      self->fade_.reset();
      if (hide) gtk_widget_hide(widget);
    }
  }
  if (self->scale_tween_) {
    if (!step(*self->scale_tween_, self->scale_)) self->scale_tween_.reset();
    redraw = true;
  }
  if (self->alpha_tween_) {
    // Opacity changes evenly.
    auto& t = *self->alpha_tween_;
    if (t.start_us < 0) t.start_us = now;
    // A zero length jumps to the target; otherwise 0.15 s into 0.3 s gives p 0.5.
    const double p = t.seconds > 0 ? std::min(1.0, double(now - t.start_us) / 1e6 / t.seconds) : 1;
    self->pill_alpha_ = t.from + (t.to - t.from) * p;
    if (p >= 1) self->alpha_tween_.reset();
    redraw = true;
  }
  if (redraw) gtk_widget_queue_draw(widget);
  // Kept while any tween runs; otherwise tick_ is cleared so run_ticks installs a new callback
  // next time.
  if (self->fade_ || self->scale_tween_ || self->alpha_tween_) return G_SOURCE_CONTINUE;
  self->tick_ = 0;
  return G_SOURCE_REMOVE;
}

gboolean GtkFloatingButton::on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  static_cast<GtkFloatingButton*>(data)->draw(cr);
  // TRUE stops further draw handling.
  return TRUE;
}

void GtkFloatingButton::draw(cairo_t* cr) {
  ++draws_;
  cairo_save(cr);
  // The SOURCE operator replaces the previous frame with full transparency, so the margin stays
  // clear.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  const double w = look_.width, pill_w = w - 2 * kMargin;
  if (pill_w <= 0) return;
  cairo_save(cr);
  // The press, hover and drop feedback scales the pill about its middle.
  cairo_translate(cr, w / 2, kHeight / 2);
  cairo_scale(cr, scale_, scale_);
  cairo_translate(cr, -w / 2, -kHeight / 2);
  // Everything is drawn into a group and painted once with pill_alpha_, so fading the pill does
  // not let the shadow show through its translucent layers.
  cairo_push_group(cr);
  if (composited_) {
    // A soft shadow, 2 points below: rings of fading black.
    for (int i = 8; i >= 1; --i) {
      cairo_set_source_rgba(cr, 0, 0, 0, 0.25 / 8);
      rounded_rect(cr, kMargin - i, kMargin + 2 - i, pill_w + 2 * i, kPillHeight + 2 * i, kRadius + i, kRadius + i);
      cairo_fill(cr);
    }
  }
  rounded_rect(cr, kMargin, kMargin, pill_w, kPillHeight, kRadius, kRadius);
  cairo_set_source_rgba(cr, 0.17, 0.17, 0.17, 0.96);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.12);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // A 38 circle centred 23 in from the pill's left and top, the middle of its 46 height.
  draw_portrait(cr, kMargin + 23 - 19, kMargin + 23 - 19, 38);
  // Text starts 52 into the pill and leaves 14 at its right: a window 240 wide gives pill_w 220
  // and text_w 154.
  const double text_x = kMargin + 52, text_w = pill_w - 52 - 14;
  using platform::FloatingText;
  if (look_.detail.empty()) {
    // A lone title is centred in a 20-high box starting 13 down, whose middle is the pill's middle
    // at 23.
    draw_text(cr, look_.title, FloatingText::Title, text_x, kMargin + 13, text_w, 20, 1);
  } else {
    draw_text(cr, look_.title, FloatingText::Title, text_x, kMargin + 6, text_w, 19, 1);
    draw_text(cr, look_.detail, FloatingText::Detail, text_x, kMargin + 25, text_w, 14, 0.65);
  }
  if (!look_.badge.empty()) {
    // The launcher badge, on the pill's top right corner.
    oval(cr, w - kMargin - 15, 1, 18, 18);
    cairo_set_source_rgb(cr, 0.9, 0.2, 0.2);
    cairo_fill(cr);
    LayoutPtr layout(pango_cairo_create_layout(cr));
    auto font = font_for(FloatingText::Detail);
    pango_font_description_set_weight(font.get(), PANGO_WEIGHT_BOLD);
    pango_font_description_set_absolute_size(font.get(), 10 * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), look_.badge.c_str(), -1);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout.get(), &tw, &th);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The text's centre lands on the badge circle's centre, (w - kMargin - 6, 10).
    cairo_move_to(cr, w - kMargin - 6 - tw / 2.0, 10 - th / 2.0);
    pango_cairo_show_layout(cr, layout.get());
  }
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, pill_alpha_);
  cairo_restore(cr);
}

gboolean GtkFloatingButton::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkFloatingButton*>(data);
  // Double and triple press events and other buttons are swallowed; pressed_ gates the motion and
  // release that follow.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  self->pressed_ = true;
  if (self->events_.press) self->events_.press(event->x_root, event->y_root);
  return TRUE;
}

gboolean GtkFloatingButton::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkFloatingButton*>(data);
  // A release whose press began elsewhere is ignored.
  if (event->button != GDK_BUTTON_PRIMARY || !self->pressed_) return TRUE;
  self->pressed_ = false;
  if (self->events_.release) self->events_.release();
  return TRUE;
}

gboolean GtkFloatingButton::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkFloatingButton*>(data);
  // Motion is reported only while the primary button is held down after a press here.
  if (self->pressed_ && self->events_.motion) self->events_.motion(event->x_root, event->y_root);
  return TRUE;
}

gboolean GtkFloatingButton::on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* self = static_cast<GtkFloatingButton*>(data);
  // Moving into a child or a grab's own crossings are not the pointer
  // arriving or leaving.
  if (event->detail == GDK_NOTIFY_INFERIOR || event->mode != GDK_CROSSING_NORMAL) return FALSE;
  auto& handler = event->type == GDK_ENTER_NOTIFY ? self->events_.enter : self->events_.leave;
  if (handler) handler();
  // FALSE lets other handlers see the crossing too.
  return FALSE;
}

gboolean GtkFloatingButton::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                           gpointer data) {
  auto* self = static_cast<GtkFloatingButton*>(data);
  // A new drag context starts afresh: its data has not been asked for and nothing is decided.
  if (context != self->drag_) {
    self->drag_ = context;
    self->drag_asked_ = false;
    self->drag_accepted_.reset();
  }
  if (!self->drag_asked_) {
    // What is dragged is known only once its data arrives.
    self->drag_asked_ = true;
    // No status is given yet; drag_decision answers once the data arrives, and until then later
    // motions refuse, since drag_accepted_ is empty.
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
  }
  gdk_drag_status(context, self->drag_accepted_.value_or(false) ? GDK_ACTION_COPY : GdkDragAction(0), time);
  return TRUE;
}

void GtkFloatingButton::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<GtkFloatingButton*>(data);
  const bool accepted = self->drag_accepted_.value_or(false);
  self->drag_ = nullptr;
  self->drag_asked_ = false;
  self->drag_accepted_.reset();
  // drag_leave is sent only after drag_enter accepted, keeping the two in pairs.
  if (accepted && self->events_.drag_leave) self->events_.drag_leave();
}

gboolean GtkFloatingButton::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                         gpointer data) {
  auto* self = static_cast<GtkFloatingButton*>(data);
  // Marks the data that arrives next as the drop, not a motion's question.
  self->dropping_ = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void GtkFloatingButton::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                     guint, guint time, gpointer data) {
  auto* self = static_cast<GtkFloatingButton*>(data);
  const auto paths = local_paths(selection);
  if (self->dropping_) {
    self->dropping_ = false;
    // Without a drop handler the drop is refused; gtk_drag_finish never asks the source to delete,
    // matching the copy action.
    const bool taken = self->events_.drop && self->events_.drop(paths);
    gtk_drag_finish(context, taken, FALSE, time);
    return;
  }
  self->drag_decision(context, time, paths);
}

void GtkFloatingButton::drag_decision(GdkDragContext* context, guint time, const std::vector<std::string>& paths) {
  // Data for a drag that has since left or been replaced is ignored; without a drag_enter handler
  // the drag is refused.
  if (context != drag_) return;
  drag_accepted_ = events_.drag_enter && events_.drag_enter(paths);
  gdk_drag_status(context, *drag_accepted_ ? GDK_ACTION_COPY : GdkDragAction(0), time);
}

}  // namespace vesk::linux_ui
