#include "presence/install.h"

namespace vesk::presence {

namespace {

class Installed final : public InstalledPresence, private PresenceViews {
 public:
  Installed(bridge::Host& host, PresencePorts ports, platform::HotKeys& hot_keys, QuickPanelFactory make_quick_panel,
            ShellActions shell, PresenceOptions options)
      : executor_(host.loop(), 1),
        quick_(host, QuickChatParts{std::move(make_quick_panel), shell.make_quick_view, shell.forget_quick_view}),
        presence_(std::make_shared<Presence>(host, executor_, ports, std::move(shell), std::move(options))),
        shortcuts_(std::make_shared<Shortcuts>(host.loop(), host.settings(), hot_keys,
                                               [h = &host](std::string_view key) { return h->localized(key); })) {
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
    std::weak_ptr<Shortcuts> shortcuts = shortcuts_;
    router.set_reply_handler("veskShortcut",
                             [shortcuts](const bridge::Request& request, platform::WebView*, bridge::Reply reply) {
                               if (auto s = shortcuts.lock()) s->handle(request, std::move(reply));
                             });
    Presence* p = presence_.get();
    shortcuts_->set_actions({.toggle_quick_chat =
                                 [p] {
                                   if (auto* quick = p->quick_chat()) quick->toggle();
                                 },
                             .quick_dictate =
                                 [p](std::string_view action) {
                                   if (auto* quick = p->quick_chat()) quick->dictate(action);
                                 }});
    presence_->set_quick_chat(&quick_);
    presence_->set_views(this);
    shortcuts_->register_hot_keys();
  }
  ~Installed() override {
    presence_->set_views(nullptr);
    presence_->set_quick_chat(nullptr);
  }

  Presence& presence() override { return *presence_; }
  Shortcuts& shortcuts() override { return *shortcuts_; }
  QuickChatController& quick_chat() override { return quick_; }

 private:
  // Declared first, so it ends last: a write under way completes, and its
  // result finds presence gone and is dropped.
  Executor executor_;
  QuickChatController quick_;
  std::shared_ptr<Presence> presence_;
  std::shared_ptr<Shortcuts> shortcuts_;

  // The menu bar item and the floating button follow their switches once
  // they exist; the shortcuts return to what the settings hold.
  void update_status_item() override {}
  void update_floating_button() override {}
  void apply_hot_keys() override { shortcuts_->apply_hot_keys(); }
};

}  // namespace

std::unique_ptr<InstalledPresence> install_presence(bridge::Host& host, PresencePorts ports,
                                                    platform::HotKeys& hot_keys, QuickPanelFactory make_quick_panel,
                                                    ShellActions shell, PresenceOptions options) {
  return std::make_unique<Installed>(host, ports, hot_keys, std::move(make_quick_panel), std::move(shell),
                                     std::move(options));
}

}  // namespace vesk::presence
