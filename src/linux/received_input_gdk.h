#pragma once
// Watches every input event GTK hands to the app's windows and remembers the
// device the latest one came from. XTest's events come from the "Virtual core
// XTEST pointer" and "Virtual core XTEST keyboard" devices, which the X server
// makes for synthetic input alone.
#include <gdk/gdk.h>

#include "platform/received_input.h"

namespace vesk::linux_ui {

class GdkReceivedInput final : public platform::ReceivedInput {
 public:
  // Puts itself in front of GTK's event handling; one at a time, for the
  // life of the process's GTK.
  GdkReceivedInput();
  ~GdkReceivedInput() override;
  GdkReceivedInput(const GdkReceivedInput&) = delete;
  GdkReceivedInput& operator=(const GdkReceivedInput&) = delete;

  bool last_was_synthetic() const override { return last_synthetic_; }

  // Whether `event` is one that is remembered, and came from a synthetic
  // device.
  static bool is_input(const GdkEvent* event);
  static bool is_synthetic(const GdkEvent* event);

 private:
  static void handle(GdkEvent* event, gpointer self);
  bool last_synthetic_ = false;
};

}  // namespace vesk::linux_ui
