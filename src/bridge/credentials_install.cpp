#include "bridge/credentials_install.h"

#include "base/executor.h"
#include "bridge/credentials.h"

namespace vesk::bridge {

namespace {

// Two workers: the two slots run side by side, each slot's requests one
// after another.
constexpr unsigned kWorkers = 2;

struct InstalledCredentials final : Installed {
  explicit InstalledCredentials(EventLoop& loop) : executor(loop, kWorkers) {}
  // Declared first, so it goes last: the handler is gone before the workers
  // are joined, and results that arrive later are dropped.
  Executor executor;
  std::shared_ptr<Credentials> credentials;
};

}  // namespace

std::unique_ptr<Installed> install_credentials(Host& host, std::shared_ptr<platform::SecretStore> store) {
  auto installed = std::make_unique<InstalledCredentials>(host.loop());
  Host* h = &host;
  installed->credentials = std::make_shared<Credentials>(
      installed->executor, std::move(store), host.profile(), [h](std::string_view key) { return h->localized(key); },
      [h] { return h->web_views(); });
  std::weak_ptr<Credentials> weak = installed->credentials;
  host.router().set_reply_handler("veskCredentials",
                                  [weak](const Request& request, platform::WebView* from, Reply reply) {
                                    if (auto credentials = weak.lock()) credentials->handle(request, from, std::move(reply));
                                  });
  return installed;
}

}  // namespace vesk::bridge
