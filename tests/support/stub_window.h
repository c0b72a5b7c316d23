#pragma once
// A window that only needs an identity: visible, not minimised, and nothing
// it is asked to do changes anything.
#include <string>

#include "platform/window.h"

namespace vesk::testing {

class StubWindow final : public platform::Window {
 public:
  void set_events(platform::WindowEvents) override {}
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
};

}  // namespace vesk::testing
