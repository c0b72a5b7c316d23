/*
 * A release is dropped when the queued next event is its press with the same time stamp; that
 * remembered press is dropped when it arrives.
 */
#include "presence/auto_repeat.h"

namespace vesk::presence {

bool AutoRepeatFilter::drop(const KeyEvent& event, const std::optional<KeyEvent>& next) {
  if (event.edge == KeyEdge::press) {
    const bool repeat = repeat_press_ == event;
    repeat_press_.reset();
    return repeat;
  }
  repeat_press_.reset();
  if (!next || next->edge != KeyEdge::press || next->keycode != event.keycode || next->time != event.time) return false;
  repeat_press_ = next;
  return true;
}

}  // namespace vesk::presence
