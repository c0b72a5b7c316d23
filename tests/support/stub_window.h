#pragma once
// A window that only needs an identity: visible, not minimised, and nothing
// it is asked to do changes anything. It keeps the events it is given, so a
// test can play the window's part.
#include <string>
#include <utility>

#include "platform/window.h"

namespace vesk::testing {

class StubWindow final : public platform::Window {
 public:
  void set_events(platform::WindowEvents e) override { events = std::move(e); }
  void set_title(const std::string&) override {}
  void present() override {}
  bool visible() const override { return true; }
  bool minimized() const override { return false; }
  void minimize() override {}
  void unminimize() override {}
  void zoom() override {}
  bool resizable() const override { return true; }
  platform::Rect frame() const override { return {}; }
  void move_to(double, double) override {}
  platform::Rect work_area() const override { return {}; }
  void close() override {}
  bool sheet_attached() const override { return false; }

  platform::WindowEvents events;
};

}  // namespace vesk::testing
