#pragma once
// Installs the "veskCredentials" handler on the desktop's Secret Service.
#include <memory>
#include <optional>
#include <string>

#include "linux/services.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

std::unique_ptr<Subsystem> install_credentials(Services& services, const std::optional<std::string>& profile);

}  // namespace vesk::linux_ui
