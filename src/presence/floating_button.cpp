/*
 * Keeps a floating pill in step with the workspace window and a settings switch: update() makes
 * the window on first need and fades it in or out. Name, state, badge and drop state all pass
 * through layout(), which re-measures the width and keeps the pill on its screen. Pointer events
 * drive press, hover and drag feedback, and the position is saved after placement, after any clamp
 * that moves it and when a drag ends.
 */
#include "presence/floating_button.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace vesk::presence {

namespace {

// Margin from the primary area's bottom-right corner for a pill with no saved place.
constexpr double kEdge = 16;
// How far the pointer may wander before a press becomes a drag.
constexpr double kDragSlop = 3;
constexpr double kFade = 0.18;
constexpr double kPressed = 0.9;
constexpr double kHover = 1.06;

// The spring's constants; unit mass.
constexpr double kDamping = 16;
constexpr double kStiffness = 320;

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string floating_name(std::string_view name) {
  while (!name.empty() && is_space(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && is_space(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  if (name.empty()) return "Vesk";
  return grapheme_prefix(name, 24);
}

// Underdamped step: omega is about 17.9, zeta about 0.45, decay 8 and omega_d 16, so the curve
// passes 1 and rings back; a time at or below zero gives 0.
double floating_spring(double seconds) {
  const double omega = std::sqrt(kStiffness);
  const double zeta = kDamping / (2 * omega);
  const double decay = zeta * omega;
  const double omega_d = omega * std::sqrt(1 - zeta * zeta);
  if (seconds <= 0) return 0;
  return 1 - std::exp(-decay * seconds) * (std::cos(omega_d * seconds) + decay / omega_d * std::sin(omega_d * seconds));
}

// kDamping / 2 is the same decay rate of 8 as above, since the mass is one; ln(1000) / 8 gives
// about 0.86 seconds.
double floating_spring_duration() {
  // Until the swing stays within a thousandth of the distance.
  const double decay = kDamping / 2;
  return std::log(1000.0) / decay;
}

FloatingButton::FloatingButton(bridge::Host& host, FloatingButtonParts parts) : host_(host), parts_(std::move(parts)) {}

// The window's callbacks capture this, so they are cleared before the button goes away.
FloatingButton::~FloatingButton() {
  if (window_) window_->set_events({});
}

double FloatingButton::width_for(const std::string& name, const std::string& state) const {
  if (!window_) return 0;
  using platform::FloatingText;
  // "Drop files" always counts, so the width holds still when a drag of
  // files starts or ends.
  const double t =
      std::max({window_->text_width(name, FloatingText::Title), window_->text_width(state, FloatingText::Detail),
                window_->text_width(host_.localized("Drop files"), FloatingText::Detail)});
  // The widest text, rounded up and capped at 160, plus 90: a 100.2-point name gives 191, a
  // 300-point one gives 250.
  return std::min(std::ceil(t), 160.0) + 52 + 18 + 20;
}

bool FloatingButton::should_show() const {
  if (!host_.settings().get_bool(bridge::keys::kFloatingButton)) return false;
  auto* workspace = host_.window_of(host_.web_views().workspace);
  return workspace && (!workspace->visible() || workspace->minimized());
}

// Showing needs both the switch and a hidden or minimised workspace; otherwise a visible pill that
// is not already fading out starts fading out.
void FloatingButton::update() {
  if (should_show()) {
    if (!window_) make_window();
    if (!window_) return;
    // A fade-out under way turns back rather than ending hidden.
    if (window_->visible() && !window_->fading_out()) return;
    window_->fade_in({kFade, platform::Curve::EaseOut});
    return;
  }
  if (window_ && window_->visible() && !window_->fading_out()) window_->fade_out({kFade, platform::Curve::EaseIn});
}

void FloatingButton::make_window() {
  if (!parts_.make_window) return;
  window_ = parts_.make_window();
  if (!window_) return;
  window_->set_events({
      .press = [this](double x, double y) { on_press(x, y); },
      .motion = [this](double x, double y) { on_motion(x, y); },
      .release = [this] { on_release(); },
      .enter = [this] { on_enter(); },
      .leave = [this] { on_leave(); },
      .drag_enter = [this](const std::vector<std::string>& paths) { return on_drag_enter(paths); },
      .drag_leave = [this] { on_drag_leave(); },
      .drop = [this](const std::vector<std::string>& paths) { return on_drop(paths); },
      .activate =
          [this] {
            if (parts_.open) parts_.open();
          },
  });
  width_ = width_for(name_, state_);
  bool placed = false;
  // A saved place is used only when it is an object holding numeric x and y; the saved width and
  // height are not read here.
  if (auto saved = host_.settings().value(kFloatingAutosave); saved && saved->is_object()) {
    auto num = [&](const char* k) { return saved->contains(k) && (*saved)[k].is_number(); };
    if (num("x") && num("y")) {
      window_->move_to((*saved)["x"].get<double>(), (*saved)["y"].get<double>());
      placed = true;
    }
  }
  if (!placed) {
    if (auto area = window_->primary_area())
      window_->move_to(area->x + area->width - width_ - kEdge, area->y + area->height - kFloatingHeight - kEdge);
  }
  // A frame saved with another width takes the width of today's texts.
  layout();
  keep_on_screen();
  save_frame();
  // A tooltip set before the window existed was only stored, so it is applied now.
  if (!tooltip_.empty()) window_->set_tooltip(tooltip_);
}

void FloatingButton::layout() {
  if (!window_) return;
  const double width = width_for(name_, state_);
  const std::string detail = dropping_ ? host_.localized("Drop files") : state_;
  window_->set_look({width, name_, detail, badge_});
  window_->set_accessible(host_.localized("Show Vesk"), detail);
  // Only a width change re-clamps, since the pill grew or shrank and may now cross the screen's
  // edge.
  if (width != width_) {
    width_ = width;
    keep_on_screen();
  }
}

void FloatingButton::keep_on_screen() {
  if (!window_) return;
  auto area = window_->screen_area();
  if (!area) area = window_->primary_area();
  if (!area) return;
  const auto f = window_->frame();
  double x = std::max(f.x, area->x);
  // Right and bottom limits win over left and top; with area x 0 and width 1440, a 200-wide pill
  // at x 1300 moves to 1240.
  x = std::min(x, area->x + area->width - width_);
  double y = std::max(f.y, area->y);
  y = std::min(y, area->y + area->height - kFloatingHeight);
  if (x == f.x && y == f.y) return;
  window_->move_to(x, y);
  save_frame();
}

void FloatingButton::save_frame() {
  const auto f = window_->frame();
  host_.settings().set(kFloatingAutosave, Json{{"x", f.x}, {"y", f.y}, {"width", width_}, {"height", kFloatingHeight}});
}

void FloatingButton::show_companion(const std::string& name, const std::string& state) {
  name_ = floating_name(name);
  state_ = state;
  layout();
}

void FloatingButton::set_badge(const std::string& text) {
  if (text == badge_) return;
  badge_ = text;
  layout();
}

void FloatingButton::set_tooltip(const std::string& text) {
  tooltip_ = text;
  if (window_) window_->set_tooltip(text);
}

void FloatingButton::settle(double scale) {
  // With reduced motion a press dims to 0.7 opacity and anything else restores full opacity over
  // the fade time, instead of scaling with the spring.
  if (window_->reduce_motion()) {
    window_->feedback({platform::PillFeedback::Kind::Opacity, scale < 1 ? 0.7 : 1.0, kFade});
  } else {
    window_->feedback({platform::PillFeedback::Kind::Scale, scale, floating_spring_duration()});
  }
}

void FloatingButton::on_press(double x, double y) {
  press_origin_ = Point{x, y};
  const auto f = window_->frame();
  window_origin_ = Point{f.x, f.y};
  dragging_ = false;
  settle(kPressed);
}

void FloatingButton::on_motion(double x, double y) {
  if (!press_origin_) return;
  const double dx = x - press_origin_->x, dy = y - press_origin_->y;
  if (!dragging_) {
    // A press at (10, 10) then motion to (12, 11), 2.2 away, moves nothing; motion to (14, 10), 4
    // away, starts the drag and moves the window 4 right.
    if (std::hypot(dx, dy) <= kDragSlop) return;
    dragging_ = true;
  }
  window_->move_to(window_origin_.x + dx, window_origin_.y + dy);
}

void FloatingButton::on_release() {
  if (!press_origin_) return;
  // A release with no recorded press is ignored; one with no movement past the slop counts as a
  // click and opens the workspace.
  const bool was_drag = dragging_;
  press_origin_.reset();
  dragging_ = false;
  settle(hovering_ ? kHover : 1);
  if (was_drag) {
    // Kept once the drag ends, not on every step of it.
    save_frame();
  } else if (parts_.open) {
    parts_.open();
  }
}

void FloatingButton::on_enter() {
  hovering_ = true;
  if (!press_origin_) settle(kHover);
}

void FloatingButton::on_leave() {
  hovering_ = false;
  if (!press_origin_) settle(1);
}

std::vector<std::string> FloatingButton::files_only(const std::vector<std::string>& paths) const {
  std::vector<std::string> files;
  for (const auto& p : paths) {
    // An error from is_directory, such as a missing path, leaves the path counted as a file.
    std::error_code ec;
    if (!std::filesystem::is_directory(p, ec)) files.push_back(p);
  }
  return files;
}

bool FloatingButton::on_drag_enter(const std::vector<std::string>& paths) {
  // Returning false refuses a drag that carries only folders, and the pill keeps its normal text.
  if (files_only(paths).empty()) return false;
  dropping_ = true;
  layout();
  settle(kHover);
  return true;
}

void FloatingButton::on_drag_leave() {
  if (!dropping_) return;
  dropping_ = false;
  layout();
  settle(hovering_ ? kHover : 1);
}

bool FloatingButton::on_drop(const std::vector<std::string>& paths) {
  const bool any_file = !files_only(paths).empty();
  dropping_ = false;
  layout();
  settle(1);
  if (!any_file) return false;
  // Folders dropped with files go on too, in their place, so that the page
  // can say they were left out instead of losing them without a word.
  if (parts_.drop) parts_.drop(paths);
  return true;
}

}  // namespace vesk::presence
