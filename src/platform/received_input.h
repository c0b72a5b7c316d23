#pragma once
// Where the keyboard and pointer events that reach the app's own windows come
// from. A click the person makes and one that a program posts (the
// assistant's own input actions, or a tool it started) look alike to the
// pages; only the display server can tell the devices apart.
namespace vesk::platform {

class ReceivedInput {
 public:
  virtual ~ReceivedInput() = default;

  // Whether the latest button, key, scroll or touch event that one of the
  // app's windows received came from synthetic input (the display server's
  // test device) rather than a device the person uses. False until one came.
  virtual bool last_was_synthetic() const = 0;
};

}  // namespace vesk::platform
