#pragma once
// What a subsystem gets when it is installed into the running app.
#include <gtk/gtk.h>

#include "app/vesk_app.h"
#include "base/loop.h"
#include "bridge/settings.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class GtkUi;

struct Services {
  EventLoop& loop;
  GtkApplication* gtk_app;
  bridge::Settings& settings;
  app::VeskApp& app;
  GtkUi& ui;
};

// A subsystem installed into the app; kept alive until the app ends.
class Subsystem {
 public:
  virtual ~Subsystem() = default;
};

}  // namespace vesk::linux_ui
