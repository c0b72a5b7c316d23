#pragma once
// The page's sign-in credentials, kept in the desktop's secret store: two
// slots, each profile with its own pair.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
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

  // The store's calls run on `executor`, one at a time per slot; the
  // executor must outlive this object.
  Credentials(Executor& executor, std::shared_ptr<platform::SecretStore> store, std::optional<std::string> profile,
              Localize localize, Views views);

  void handle(const Request& request, platform::WebView* from, Reply reply);

 private:
  Executor& executor_;
  std::shared_ptr<platform::SecretStore> store_;
  std::optional<std::string> profile_;
  Localize localize_;
  Views views_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~Credentials() { *alive_ = false; }
};

}  // namespace vesk::bridge
