#pragma once
// Input for tool contexts whose tools must never touch the keyboard or the
// pointer: any call fails the test.
#include <gtest/gtest.h>

#include "platform/input.h"

namespace vesk::testing {

class UnusedInput : public platform::Input {
 public:
  bool allowed() const override { return fail(); }
  void move(platform::ScreenPoint) override { fail(); }
  void drag(platform::ScreenPoint, platform::MouseButton) override { fail(); }
  void button(platform::MouseButton, platform::Press, platform::ScreenPoint, int) override { fail(); }
  void scroll(int, int) override { fail(); }
  void key(std::uint16_t, std::uint64_t, platform::Press) override { fail(); }
  void set_modifiers(std::uint64_t) override { fail(); }
  platform::TypeProgress type(std::u16string_view) override {
    fail();
    return {};
  }
  std::optional<platform::ScreenPoint> pointer() const override { return fail(), std::nullopt; }
  void flush() override { fail(); }
  void settle() override { fail(); }

 private:
  static bool fail() {
    ADD_FAILURE() << "the input was used";
    return false;
  }
};

}  // namespace vesk::testing
