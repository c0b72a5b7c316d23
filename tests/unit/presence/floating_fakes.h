/*
 * Stands in for the platform floating button window and a workspace window, recording every call
 * in public fields that tests read and set directly. FakeFloatingWindow keeps a fade-out apart
 * from hiding: fade_out only marks fading, and the window stays visible until the test calls
 * finish_fade. This lets code that checks fading_out mid-fade be exercised. SwitchableWindow holds
 * just a shown flag and a minimised flag for the test to flip.
 */
#pragma once
// The floating button's window in memory: text measured at a fixed width per
// character, screens set by the test, and everything asked of it kept.
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/floating_window.h"
#include "platform/window.h"

namespace vesk::presence {

class FakeFloatingWindow final : public platform::FloatingWindow {
 public:
  void set_events(platform::FloatingEvents e) override { events = std::move(e); }
  // 8 points a character for the name, 5 for the state line.
  double text_width(const std::string& text, platform::FloatingText style) const override {
    // Width is the grapheme count times 8 for Title and 5 otherwise, so "Ada" as a title measures
    // 24 points.
    return double(grapheme_count(text)) * (style == platform::FloatingText::Title ? 8 : 5);
  }
  std::optional<platform::Rect> screen_area() const override { return screen; }
  std::optional<platform::Rect> primary_area() const override { return primary; }
  // Height is fixed at 66, and width follows the last look set, so the frame changes with
  // set_look.
  platform::Rect frame() const override { return {x, y, look.width, 66}; }
  void move_to(double to_x, double to_y) override {
    x = to_x;
    y = to_y;
    // Counts moves so tests can tell whether a position was applied.
    ++moves;
  }
  void set_look(const platform::FloatingLook& l) override { look = l; }
  void set_tooltip(const std::string& text) override { tooltip = text; }
  void set_accessible(const std::string& l, const std::string& v) override {
    label = l;
    value = v;
  }
  void feedback(const platform::PillFeedback& f) override { feedbacks.push_back(f); }
  bool reduce_motion() const override { return reduced; }
  bool visible() const override { return shown; }
  bool fading_out() const override { return fading; }
  void fade_in(platform::Motion m) override {
    shown = true;
    // A fade-in cancels any fade-out still running.
    fading = false;
    fades.push_back("in");
    motions.push_back(m);
  }
  void fade_out(platform::Motion m) override {
    fading = true;
    fades.push_back("out");
    motions.push_back(m);
  }
  // The fade-out ran to its end.
  void finish_fade() {
    // Only a fade that is still running hides the window; after a fade_in, finish_fade leaves it
    // shown.
    if (fading) shown = false;
    fading = false;
  }

  platform::FloatingEvents events;
  std::optional<platform::Rect> screen;
  // Screen starts unset, while a primary area of 1280 by 800 at the origin is offered unless a
  // test clears it.
  std::optional<platform::Rect> primary = platform::Rect{0, 0, 1280, 800};
  double x = 0, y = 0;
  int moves = 0;
  platform::FloatingLook look;
  std::string tooltip, label, value;
  std::vector<platform::PillFeedback> feedbacks;
  bool reduced = false;
  bool shown = false, fading = false;
  std::vector<std::string> fades;
  std::vector<platform::Motion> motions;
};

// A workspace window the test hides, shows and minimises.
class SwitchableWindow final : public platform::Window {
 public:
  void set_events(platform::WindowEvents) override {}
  void set_title(const std::string&) override {}
  // present and close set the same shown flag the test flips, and minimising leaves it alone, so
  // shown and minimised vary independently.
  void present() override { shown = true; }
  bool visible() const override { return shown; }
  bool minimized() const override { return iconic; }
  void minimize() override { iconic = true; }
  void unminimize() override { iconic = false; }
  void zoom() override {}
  bool resizable() const override { return true; }
  platform::Rect frame() const override { return {}; }
  void move_to(double, double) override {}
  platform::Rect work_area() const override { return {}; }
  void close() override { shown = false; }
  bool sheet_attached() const override { return false; }

  bool shown = true;
  bool iconic = false;
};

}  // namespace vesk::presence
