#include "presence/install.h"

namespace vesk::presence {

namespace {

class Installed final : public InstalledPresence {
 public:
  Installed(bridge::Host& host, PresencePorts ports, ShellActions shell, PresenceOptions options)
      : executor_(host.loop(), 1),
        presence_(std::make_shared<Presence>(host, executor_, ports, std::move(shell), std::move(options))) {
    std::weak_ptr<Presence> weak = presence_;
    auto& router = host.router();
    router.set_plain_handler("veskWindow", [weak](const bridge::Request& request, platform::WebView* from) {
      if (auto p = weak.lock()) p->window_message(request, from);
    });
    router.set_plain_handler("veskExport", [weak](const bridge::Request& request, platform::WebView* from) {
      if (auto p = weak.lock()) p->export_document(request, from);
    });
    router.set_reply_handler("veskPresence",
                             [weak](const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
                               if (auto p = weak.lock()) p->presence_request(request, from, std::move(reply));
                             });
  }

  Presence& presence() override { return *presence_; }

 private:
  // Declared first, so it ends last: a write under way completes, and its
  // result finds presence gone and is dropped.
  Executor executor_;
  std::shared_ptr<Presence> presence_;
};

}  // namespace

std::unique_ptr<InstalledPresence> install_presence(bridge::Host& host, PresencePorts ports, ShellActions shell,
                                                    PresenceOptions options) {
  return std::make_unique<Installed>(host, ports, std::move(shell), std::move(options));
}

}  // namespace vesk::presence
