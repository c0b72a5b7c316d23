#pragma once
// Synthetic pointer and keyboard events, as the assistant's input actions need
// them. Positions are the desktop's own device pixels, with the origin at the
// top-left of the whole desktop (not of any one display, and not scaled):
// the logic places a point of a display with that display's placement
// (platform/screen.h), so the one answer that sized the screenshot also
// decides where its pixels are. Keys are named by the key codes the assistant
// speaks (the ANSI virtual key codes of the Mac keyboard) and modifiers by its
// flag masks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::platform {

struct ScreenPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

enum class MouseButton { left, right };

// How far a run of typed text got: `typed` code units went out; when that is
// short of the run, the rest can go after `wait` (the input side needs the
// events it has posted to be read first).
struct TypeProgress {
  std::size_t typed = 0;
  std::chrono::milliseconds wait{0};
};

// Whether a button or key goes down or comes up.
enum class Press { down, up };

// Modifier flags of a key event.
namespace modifier {
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t all = shift | control | option | command;
}  // namespace modifier

class Input {
 public:
  virtual ~Input() = default;

  // Whether events posted here reach other apps. False where the display
  // server offers no way to inject input (Wayland, no XTest).
  virtual bool allowed() const = 0;

  // The pointer moves to `to` with no button held.
  virtual void move(ScreenPoint to) = 0;
  // The pointer moves to `to` while `button` is held (a drag step).
  virtual void drag(ScreenPoint to, MouseButton button) = 0;
  // A button goes down or up at `at`. `click_state` is the click's number
  // within a multi-click (1 for a single click, 2 for the second of a
  // double click, ...).
  virtual void button(MouseButton button, Press press, ScreenPoint at, int click_state) = 0;
  // One scroll-wheel event in line units where the pointer is. A negative
  // vertical delta scrolls the content down (toward its end), a positive one
  // up; a negative horizontal delta scrolls right, a positive one left.
  virtual void scroll(int vertical_lines, int horizontal_lines) = 0;

  // A key goes down or up, with exactly the modifiers in `flags` held.
  virtual void key(std::uint16_t code, std::uint64_t flags, Press press) = 0;
  // The held modifiers become exactly `flags` (0 releases them all).
  virtual void set_modifiers(std::uint64_t flags) = 0;
  // Types a run of UTF-16 code units into the app with keyboard focus, with
  // no modifier held. A run may end inside a surrogate pair; the pair is
  // completed by the start of the next run. It may stop early rather than
  // wait; the caller sends the rest after the wait it names.
  virtual TypeProgress type(std::u16string_view units) = 0;

  // Where the pointer is now, if it can be read.
  virtual std::optional<ScreenPoint> pointer() const = 0;
  // Sends everything posted so far to the display server.
  virtual void flush() = 0;
  // The events of an action have had time to arrive: gives back whatever was
  // borrowed to deliver them (such as keys remapped for typing).
  virtual void settle() = 0;
};

}  // namespace vesk::platform
