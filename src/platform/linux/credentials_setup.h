#pragma once
// Installs the "veskCredentials" handler on the desktop's Secret Service.
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/services.h"

namespace vesk::platform::linux_ui {

std::unique_ptr<Subsystem> install_credentials(Services& services, const std::optional<std::string>& profile);

}  // namespace vesk::platform::linux_ui
