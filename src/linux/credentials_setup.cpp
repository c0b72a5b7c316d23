#include "linux/credentials_setup.h"

#include <thread>

#include "bridge/credentials.h"
#include "linux/libsecret_store.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

struct CredentialsSubsystem final : Subsystem {
  std::shared_ptr<bridge::Credentials> credentials;
};

}  // namespace

std::unique_ptr<Subsystem> install_credentials(Services& services, const std::optional<std::string>& profile) {
  auto subsystem = std::make_unique<CredentialsSubsystem>();
  app::VeskApp* app = &services.app;
  subsystem->credentials = std::make_shared<bridge::Credentials>(
      services.loop, std::make_shared<LibsecretStore>(), profile,
      [app](std::string_view key) { return app->localized(key); }, [app] { return app->web_views(); },
      // Each request gets its own thread: the keyring may block on an unlock
      // prompt, and two requests may run side by side.
      [](std::function<void()> work) { std::thread(std::move(work)).detach(); });
  std::weak_ptr<bridge::Credentials> weak = subsystem->credentials;
  services.app.router().set_reply_handler(
      "veskCredentials", [weak](const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
        if (auto credentials = weak.lock()) credentials->handle(request, from, std::move(reply));
      });
  return subsystem;
}

}  // namespace vesk::linux_ui
