/*
 * Records every posted keyboard and pointer event as a PostedInput stamped with the loop's current
 * time, so tests can check both order and timing. Pointer calls also update a tracked position
 * that pointer() reports back. type() can be armed to stop early once, which stands in for an
 * input side that needs its events read before it takes more. log() turns the record into short
 * text lines that are easy to compare.
 */
#pragma once
// An Input that records what it is asked to post, each event stamped with the
// loop's (virtual) time.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/loop.h"
#include "platform/input.h"

namespace vesk::testing {

// One recorded call: only the fields that belong to `kind` are set, and the rest keep their
// defaults.
struct PostedInput {
  enum class Kind { move, drag, button, scroll, key, modifiers, type };
  Kind kind = Kind::move;
  platform::ScreenPoint at;
  platform::MouseButton button = platform::MouseButton::left;
  platform::Press press = platform::Press::down;
  int click_state = 0;
  int vertical = 0;
  int horizontal = 0;
  std::uint16_t code = 0;
  std::uint64_t flags = 0;
  std::u16string units;
  // Filled in by record() from the loop, so any value a caller puts here is overwritten.
  TimePoint time{};
};

class FakeInput final : public platform::Input {
 public:
  explicit FakeInput(const EventLoop& loop) : loop_(loop) {}

  // Returned by allowed(); no other method checks it, so posting still records while it is false.
  bool is_allowed = true;
  // Empty until the first move, drag or button call; scroll and key calls leave it as it is.
  std::optional<platform::ScreenPoint> position;
  std::vector<PostedInput> posted;
  int flushes = 0;
  // flush() and settle() are only counted, not recorded in `posted`.
  int settles = 0;

  bool allowed() const override { return is_allowed; }
  void move(platform::ScreenPoint to) override {
    position = to;
    record({.kind = PostedInput::Kind::move, .at = to});
  }
  void drag(platform::ScreenPoint to, platform::MouseButton button) override {
    position = to;
    record({.kind = PostedInput::Kind::drag, .at = to, .button = button});
  }
  void button(platform::MouseButton button, platform::Press press, platform::ScreenPoint at,
              int click_state) override {
    position = at;
    record({.kind = PostedInput::Kind::button, .at = at, .button = button, .press = press, .click_state = click_state});
  }
  void scroll(int vertical, int horizontal) override {
    record({.kind = PostedInput::Kind::scroll, .vertical = vertical, .horizontal = horizontal});
  }
  void key(std::uint16_t code, std::uint64_t flags, platform::Press press) override {
    record({.kind = PostedInput::Kind::key, .press = press, .code = code, .flags = flags});
  }
  void set_modifiers(std::uint64_t flags) override {
    record({.kind = PostedInput::Kind::modifiers, .flags = flags});
  }
  // Set to make the next type() stop after `typed` units and ask for `wait`,
  // as an input side does that must let its events be read first.
  std::optional<platform::TypeProgress> stall_once;
  // Without a stall, every unit is taken. With stall_once {typed 2} and "hello", only "he" is
  // recorded and the stalled progress, wait included, is returned.
  platform::TypeProgress type(std::u16string_view units) override {
    std::size_t take = units.size();
    platform::TypeProgress progress{.typed = take};
    // The stall is used up only when it cuts the text short; a stall at or past the text's length
    // stays armed for a later call.
    if (stall_once && stall_once->typed < take) {
      progress = *std::exchange(stall_once, std::nullopt);
      take = progress.typed;
    }
    record({.kind = PostedInput::Kind::type, .units = std::u16string(units.substr(0, take))});
    return progress;
  }
  std::optional<platform::ScreenPoint> pointer() const override { return position; }
  void flush() override { ++flushes; }
  void settle() override { ++settles; }

  // One line per posted event, for readable comparisons:
  //   "move 150,300", "down left 150,300 #1", "drag left 12.5,3", "scroll -3,0",
  //   "key down 8 0x100000", "modifiers 0x0", "type 16 units".
  std::vector<std::string> log() const {
    // Lines follow `posted` in the order the calls were made.
    std::vector<std::string> lines;
    for (const auto& e : posted) lines.push_back(describe(e));
    return lines;
  }

  static std::string describe(const PostedInput& e) {
    // %g drops trailing zeros, so 150.0 prints as "150" and 12.5 as "12.5".
    auto num = [](double v) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", v);
      return std::string(buf);
    };
    auto where = [&](platform::ScreenPoint p) { return num(p.x) + "," + num(p.y); };
    // Any button other than left prints as "right".
    auto button = [](platform::MouseButton b) { return b == platform::MouseButton::left ? "left" : "right"; };
    auto press = [](platform::Press p) { return p == platform::Press::down ? "down" : "up"; };
    auto hex = [](std::uint64_t v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
      return std::string(buf);
    };
    switch (e.kind) {
      case PostedInput::Kind::move: return "move " + where(e.at);
      case PostedInput::Kind::drag: return std::string("drag ") + button(e.button) + " " + where(e.at);
      case PostedInput::Kind::button:
        return std::string(press(e.press)) + " " + button(e.button) + " " + where(e.at) + " #" +
               std::to_string(e.click_state);
      case PostedInput::Kind::scroll: return "scroll " + std::to_string(e.vertical) + "," + std::to_string(e.horizontal);
      case PostedInput::Kind::key:
        return std::string("key ") + press(e.press) + " " + std::to_string(e.code) + " " + hex(e.flags);
      case PostedInput::Kind::modifiers: return "modifiers " + hex(e.flags);
      case PostedInput::Kind::type: return "type " + std::to_string(e.units.size()) + " units";
    }
    // Reached only if `kind` holds a value that is none of the enumerators.
    return {};
  }

 private:
  // Every recorder goes through here, so the time stamp is always the loop's now() at the moment
  // of the call.
  void record(PostedInput e) {
    e.time = loop_.now();
    posted.push_back(std::move(e));
  }
  // Only a reference is held, so the loop must outlive this object.
  const EventLoop& loop_;
};

}  // namespace vesk::testing
