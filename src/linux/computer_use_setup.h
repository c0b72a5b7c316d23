#pragma once
// Installs computer use: the tools, their desktop services and the
// "veskComputer" handler.
#include <memory>

#include "linux/services.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

std::unique_ptr<Subsystem> install_computer_use(Services& services);

}  // namespace vesk::linux_ui
