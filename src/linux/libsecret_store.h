#pragma once
// The Secret Service (GNOME Keyring, KWallet) through libsecret.
#include "platform/secret_store.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class LibsecretStore final : public platform::SecretStore {
 public:
  ReadResult read(const std::string& service, const std::string& account) override;
  Status write(const std::string& service, const std::string& account, const std::string& data) override;
  Status remove(const std::string& service, const std::string& account) override;
};

}  // namespace vesk::linux_ui
