#pragma once
// The quick chat panel on GTK: an undecorated window kept above the others,
// on every workspace, out of the task bar and pager. Its animations run on
// the window's frame clock. With a compositor the window and its web view
// are clear where the page draws nothing; without one, an X shape cuts the
// window to the page's rounded card, so no square corners show.
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "linux/gtk_window.h"
#include "platform/quick_panel.h"

namespace vesk::linux_ui {

class GtkQuickPanel final : public platform::QuickPanel {
 public:
  explicit GtkQuickPanel(GtkApplication* app);
  ~GtkQuickPanel() override;

  platform::Window& window() override { return window_; }
  bool visible() const override { return window_.visible(); }
  double opacity() const override { return opacity_; }
  platform::Rect frame() const override { return frame_; }
  std::optional<platform::Rect> pointer_screen_area() const override;
  bool reduce_motion() const override;

  void show(const platform::Rect& start, const platform::Rect& target, platform::Motion motion) override;
  void fade_out(platform::Motion motion) override;
  void set_frame(const platform::Rect& target, std::optional<platform::Motion> motion) override;

  GtkWindow* gtk() const { return window_.gtk(); }
  // Frames drawn by animations so far, for the benchmarks.
  std::uint64_t animation_frames() const { return frames_; }
  bool animating() const { return animation_.has_value(); }
  // Whether the window has an RGBA visual under a compositing manager.
  bool composited() const { return composited_; }

  // The page's card inside the window: a clear margin on every side and
  // rounded corners (the quick chat page's own layout).
  static constexpr int kCardMargin = 8;
  static constexpr int kCardRadius = 14;

 private:
  struct Animation {
    platform::Rect from, to;
    double alpha_from = 0, alpha_to = 0;
    platform::Motion motion;
    bool hide_at_end = false;
    std::int64_t start_us = -1;  // set by the first frame
  };
  void start(Animation animation);
  void apply(const platform::Rect& frame, double alpha);
  static gboolean on_tick(GtkWidget*, GdkFrameClock* clock, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  void update_shape(int width, int height);
  void clear_page_background();

  GtkShellWindow window_;
  platform::Rect frame_;
  double opacity_ = 0;
  std::optional<Animation> animation_;
  guint tick_ = 0;
  std::uint64_t frames_ = 0;
  bool composited_ = false;
  int shaped_width_ = 0, shaped_height_ = 0;
};

}  // namespace vesk::linux_ui
