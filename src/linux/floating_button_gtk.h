#pragma once
// The floating button on GTK: a small undecorated window kept above the
// others, on every workspace, out of the task bar and pager, that never
// takes the focus. The pill is drawn with cairo; with a compositing manager
// the window has an alpha channel, without one an X shape cuts it to the
// pill's outline. Fades and the pill's feedback run on the frame clock and
// stop when they end, so an idle button costs nothing.
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linux/gobject_ptr.h"
#include "platform/floating_window.h"

namespace vesk::linux_ui {

class GtkFloatingButton final : public platform::FloatingWindow {
 public:
  GtkFloatingButton();
  ~GtkFloatingButton() override;
  GtkFloatingButton(const GtkFloatingButton&) = delete;
  GtkFloatingButton& operator=(const GtkFloatingButton&) = delete;

  void set_events(platform::FloatingEvents events) override {
    events_ = std::move(events);
    accessible_press_ = events_.activate;
  }
  double text_width(const std::string& text, platform::FloatingText style) const override;
  std::optional<platform::Rect> screen_area() const override;
  std::optional<platform::Rect> primary_area() const override;
  platform::Rect frame() const override { return frame_; }
  void move_to(double x, double y) override;
  void set_look(const platform::FloatingLook& look) override;
  void set_tooltip(const std::string& text) override;
  void set_accessible(const std::string& label, const std::string& value) override;
  void feedback(const platform::PillFeedback& feedback) override;
  bool reduce_motion() const override;
  bool visible() const override;
  bool fading_out() const override { return fade_ && fade_->to == 0; }
  void fade_in(platform::Motion motion) override;
  void fade_out(platform::Motion motion) override;

  GtkWindow* gtk() const { return window_.get(); }
  double opacity() const { return opacity_; }
  double pill_scale() const { return scale_; }
  // Redraws so far, for the idle-cost benchmark.
  std::uint64_t draws() const { return draws_; }
  bool animating() const { return tick_ != 0; }

 private:
  struct Tween {
    double from = 0, to = 0;
    double seconds = 0;
    platform::Curve curve = platform::Curve::EaseOut;
    bool spring = false;
    std::int64_t start_us = -1;
  };
  void run_ticks();
  void update_shape();
  void draw(cairo_t* cr);
  void drag_decision(GdkDragContext* context, guint time, const std::vector<std::string>& paths);
  static gboolean on_tick(GtkWidget*, GdkFrameClock* clock, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint time, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint time, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint time,
                           gpointer self);

  GObjectPtr<GtkWindow> window_;
  platform::FloatingEvents events_;
  // What the accessible button's "click" action runs.
  std::function<void()> accessible_press_;
  platform::FloatingLook look_;
  platform::Rect frame_{0, 0, 0, 66};
  bool composited_ = false;
  double opacity_ = 0;
  double scale_ = 1;
  double pill_alpha_ = 1;
  std::optional<Tween> fade_, scale_tween_, alpha_tween_;
  guint tick_ = 0;
  std::uint64_t draws_ = 0;
  bool pressed_ = false;
  // The drag of files under way: whether its contents were asked for, and
  // the answer once known.
  GdkDragContext* drag_ = nullptr;
  bool drag_asked_ = false;
  std::optional<bool> drag_accepted_;
  bool dropping_ = false;
};

}  // namespace vesk::linux_ui
