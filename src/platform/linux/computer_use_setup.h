#pragma once
// Installs computer use: the tools, their desktop services and the
// "veskComputer" handler.
#include <memory>

#include "platform/linux/services.h"

namespace vesk::platform::linux_ui {

std::unique_ptr<Subsystem> install_computer_use(Services& services);

}  // namespace vesk::platform::linux_ui
