#include "linux/credentials_setup.h"

#include "bridge/credentials.h"
#include "linux/libsecret_store.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

// Two workers: the two slots run side by side, each slot's requests one
// after another.
constexpr unsigned kWorkers = 2;

struct CredentialsSubsystem final : Subsystem {
  explicit CredentialsSubsystem(EventLoop& loop) : executor(loop, kWorkers) {}
  // Declared first, so it goes last: the handler is gone before the workers
  // are joined, and results that arrive later are dropped.
  Executor executor;
  std::shared_ptr<bridge::Credentials> credentials;
};

}  // namespace

std::unique_ptr<Subsystem> install_credentials(Services& services, const std::optional<std::string>& profile) {
  auto subsystem = std::make_unique<CredentialsSubsystem>(services.loop);
  app::VeskApp* app = &services.app;
  subsystem->credentials = std::make_shared<bridge::Credentials>(
      subsystem->executor, std::make_shared<LibsecretStore>(), profile,
      [app](std::string_view key) { return app->localized(key); }, [app] { return app->web_views(); });
  std::weak_ptr<bridge::Credentials> weak = subsystem->credentials;
  services.app.router().set_reply_handler(
      "veskCredentials", [weak](const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
        if (auto credentials = weak.lock()) credentials->handle(request, from, std::move(reply));
      });
  return subsystem;
}

}  // namespace vesk::linux_ui
