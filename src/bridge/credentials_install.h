#pragma once
// Puts the "veskCredentials" handler into the shell, on the given secret
// store.
#include <memory>

#include "bridge/host.h"
#include "platform/secret_store.h"

namespace vesk::bridge {

std::unique_ptr<Installed> install_credentials(Host& host, std::shared_ptr<platform::SecretStore> store);

}  // namespace vesk::bridge
