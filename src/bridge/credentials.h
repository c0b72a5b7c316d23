#pragma once
// The page's sign-in credentials, kept in the desktop's secret store: two
// slots, each profile with its own pair.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/loop.h"
#include "bridge/page_events.h"
#include "bridge/request.h"
#include "platform/secret_store.h"

namespace vesk::bridge {

inline constexpr std::size_t kMaxCredentialBytes = 65536;

// The store's service name for a namespace (absent or "background") under a
// profile; nullopt for any other namespace.
std::optional<std::string> credential_service(const std::optional<std::string>& name_space,
                                              const std::optional<std::string>& profile);

class Credentials {
 public:
  using Localize = std::function<std::string(std::string_view)>;
  using Views = std::function<WebViews()>;
  // Runs blocking work off the main thread.
  using Background = std::function<void(std::function<void()>)>;

  Credentials(EventLoop& loop, std::shared_ptr<platform::SecretStore> store, std::optional<std::string> profile,
              Localize localize, Views views, Background background);

  void handle(const Request& request, platform::WebView* from, Reply reply);

 private:
  EventLoop& loop_;
  std::shared_ptr<platform::SecretStore> store_;
  std::optional<std::string> profile_;
  Localize localize_;
  Views views_;
  Background background_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~Credentials() { *alive_ = false; }
};

}  // namespace vesk::bridge
