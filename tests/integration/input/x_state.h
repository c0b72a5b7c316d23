#pragma once
// What the X server itself says about the keyboard and the pointer, read on a
// connection of our own (kept apart so no X11 macro meets the test code).
#include <vector>

namespace vesk::input_test {

class XState {
 public:
  XState();
  ~XState();
  XState(const XState&) = delete;
  XState& operator=(const XState&) = delete;

  bool connected() const { return display_ != nullptr; }
  // The core keyboard mapping, every keysym of every key code.
  std::vector<unsigned long> keyboard_mapping() const;
  // Key codes that are down now.
  std::vector<int> keys_down() const;
  // Whether the left or right button is down now.
  bool buttons_down() const;

 private:
  void* display_ = nullptr;
};

}  // namespace vesk::input_test
