#pragma once
// Tells a held key's auto-repeat apart from real releases and presses where
// the X server cannot do it for us (no detectable auto-repeat). Such a server
// repeats a held key as a release at once followed by a press, both carrying
// the same key and the same time stamp; a person's release and new press are
// at least a millisecond apart. Both halves of such a pair are dropped, so
// one long hold stays one press and one release.
#include <cstdint>
#include <optional>

namespace vesk::presence {

enum class KeyEdge { press, release };

struct KeyEvent {
  KeyEdge edge = KeyEdge::press;
  unsigned keycode = 0;
  std::uint32_t time = 0;  // the server's time stamp, milliseconds
  bool operator==(const KeyEvent&) const = default;
};

class AutoRepeatFilter {
 public:
  // Whether `event` is auto-repeat and to be dropped. `next` is the event
  // right behind it in the queue, when one is queued already (the server
  // sends a repeat's release and press together).
  bool drop(const KeyEvent& event, const std::optional<KeyEvent>& next);

 private:
  // The press of a pair whose release was dropped.
  std::optional<KeyEvent> repeat_press_;
};

}  // namespace vesk::presence
