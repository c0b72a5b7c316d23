/*
 * Drives the quick chat panel through its platform window. ensure_panel builds the window and the
 * web view once, on first show. show places the panel under the pointer and animates it in, and
 * resize follows the height the page asks for. dictate either sends to a ready page or keeps one
 * pending action for page_ready to replay. The destructor removes the host observer and releases
 * the view.
 */
#include "presence/quick_chat_controller.h"

#include <cmath>

#include "bridge/page_events.h"

namespace vesk::presence {

namespace {

constexpr double kBottomGap = 40;
constexpr double kSlide = 10;
constexpr platform::Motion kSettle{0.26, platform::Curve::Settle};

}  // namespace

QuickChatController::QuickChatController(bridge::Host& host, QuickChatParts parts)
    : host_(host), parts_(std::move(parts)) {
  host_.add_observer(*this);
}

QuickChatController::~QuickChatController() {
  host_.remove_observer(*this);
  if (view_ && parts_.forget_view) parts_.forget_view();
}

void QuickChatController::ensure_panel() {
  if (panel_) return;
  panel_ = parts_.make_panel();
  platform::WindowEvents events;
  // Another window took the keyboard: the panel goes away.
  events.did_resign_key = [this] { hide(); };
  panel_->window().set_events(std::move(events));
  view_ = parts_.make_view(panel_->window());
  if (view_) view_->load("vesk://app/#/quick");
}

bool QuickChatController::showing() const { return panel_ && panel_->visible() && panel_->opacity() > 0; }

void QuickChatController::show() {
  ensure_panel();
  const auto area = panel_->pointer_screen_area();
  if (!area) return;
  // The height the page chose last survives hiding and showing.
  const double height = panel_->frame().height > 0 ? panel_->frame().height : kQuickInitialHeight;
  // Example: a pointer screen area of {0, 0, 1440, 900} and a height of 204 give x = 720 − 260 =
  // 460 and y = 900 − 40 − 204 = 656; without reduced motion the panel starts at y 666 and moves
  // to 656.
  const platform::Rect target{area->x + area->width / 2 - kQuickWidth / 2, area->y + area->height - kBottomGap - height,
                              kQuickWidth, height};
  const bool reduce = panel_->reduce_motion();
  platform::Rect start = target;
  if (!reduce) start.y += kSlide;
  panel_->show(start, target, reduce ? platform::Motion{0.18, platform::Curve::EaseOut} : kSettle);
  if (view_) view_->evaluate(bridge::plain_event_script("vesk-quick-shown"));
}

void QuickChatController::hide() {
  if (!panel_ || !panel_->visible()) return;
  panel_->fade_out({0.12, platform::Curve::EaseIn});
}

void QuickChatController::toggle() {
  if (showing()) {
    hide();
  } else {
    show();
  }
}

void QuickChatController::resize(double height) {
  if (!panel_) return;
  auto frame = panel_->frame();
  if (std::abs(frame.height - height) < 1) return;
  // The bottom edge stays: the panel grows upwards.
  frame.y += frame.height - height;
  frame.height = height;
  if (!panel_->visible() || panel_->reduce_motion()) {
    panel_->set_frame(frame, std::nullopt);
  } else {
    panel_->set_frame(frame, kSettle);
  }
}

void QuickChatController::page_ready() {
  ready_ = true;
  // pending_ is emptied before dictate runs; with ready_ set and a view present, dictate sends
  // straight to the page instead of queuing again.
  if (auto action = std::exchange(pending_, std::nullopt)) dictate(*action);
}

void QuickChatController::dictate(std::string_view action) {
  // Any action except "stop" shows the panel first, which also builds and loads the page.
  if (action != "stop" && !showing()) show();
  if (view_ && ready_) {
    view_->evaluate(bridge::word_event_script("vesk-quick-dictate", action));
    return;
  }
  // Before the page is ready, only the last action waits: a second "toggle" replaces the first,
  // and a "stop" after a queued "toggle" becomes a queued "stop".
  if (action != "stop") {
    pending_ = std::string(action);
  } else if (pending_ == "start") {
    // Pressed and released before the page was ready: nothing to do.
    pending_.reset();
  } else {
    pending_ = "stop";
  }
}

}  // namespace vesk::presence
