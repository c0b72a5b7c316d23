#include "linux/received_input_gdk.h"

#include <gtk/gtk.h>

#include <cstring>

namespace vesk::linux_ui {

GdkReceivedInput::GdkReceivedInput() { gdk_event_handler_set(&GdkReceivedInput::handle, this, nullptr); }

GdkReceivedInput::~GdkReceivedInput() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

bool GdkReceivedInput::is_input(const GdkEvent* event) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_END: return true;
    default: return false;
  }
}

bool GdkReceivedInput::is_synthetic(const GdkEvent* event) {
  // Sent by another client with XSendEvent: no device made it.
  if (event->any.send_event) return true;
  // The device the event came from, not the master device it was routed
  // through.
  GdkDevice* source = gdk_event_get_source_device(event);
  const char* name = source ? gdk_device_get_name(source) : nullptr;
  return name && std::strstr(name, "XTEST") != nullptr;
}

void GdkReceivedInput::handle(GdkEvent* event, gpointer self) {
  if (is_input(event)) static_cast<GdkReceivedInput*>(self)->last_synthetic_ = is_synthetic(event);
  gtk_main_do_event(event);
}

}  // namespace vesk::linux_ui
