#include "presence/install.h"

namespace vesk::presence {

namespace {

class Installed final : public InstalledPresence, private PresenceViews {
 public:
  Installed(bridge::Host& host, PresencePorts ports, PresenceParts parts, ShellActions shell, PresenceOptions options)
      : host_(host),
        make_status_item_(std::move(parts.make_status_item)),
        show_workspace_(shell.show_workspace),
        quit_(shell.quit),
        executor_(host.loop(), 1),
        quick_(host, QuickChatParts{std::move(parts.make_quick_panel), shell.make_quick_view, shell.forget_quick_view}),
        presence_(std::make_shared<Presence>(host, executor_, ports, std::move(shell), std::move(options))),
        shortcuts_(std::make_shared<Shortcuts>(host.loop(), host.settings(), parts.hot_keys,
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
    shortcuts_->on_quick_chat_changed([this] { update_quick_menu_item(); });
    host.loop().post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.lock()) return;
      update_status_item();
      shortcuts_->register_hot_keys();
    });
  }
  ~Installed() override {
    *alive_ = false;
    presence_->set_views(nullptr);
    presence_->set_quick_chat(nullptr);
  }

  Presence& presence() override { return *presence_; }
  Shortcuts& shortcuts() override { return *shortcuts_; }
  QuickChatController& quick_chat() override { return quick_; }

 private:
  bridge::Host& host_;
  platform::StatusItemFactory make_status_item_;
  std::function<void()> show_workspace_;
  std::function<void()> quit_;
  std::unique_ptr<platform::StatusItem> status_item_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Declared first, so it ends last: a write under way completes, and its
  // result finds presence gone and is dropped.
  Executor executor_;
  QuickChatController quick_;
  std::shared_ptr<Presence> presence_;
  std::shared_ptr<Shortcuts> shortcuts_;

  // The menu bar item and the floating button follow their switches once
  // they exist; the shortcuts return to what the settings hold.
  void update_status_item() override {
    if (!host_.settings().get_bool(bridge::keys::kMenuBar)) {
      status_item_.reset();
      return;
    }
    if (status_item_ || !make_status_item_) return;
    status_item_ = make_status_item_(platform::StatusMenu{host_.localized("Show Vesk"), host_.localized("Quick chat"),
                                                          host_.localized("Quit Vesk"),
                                                          [this] {
                                                            if (show_workspace_) show_workspace_();
                                                          },
                                                          [this] { quick_.toggle(); },
                                                          [this] {
                                                            if (quit_) quit_();
                                                          }});
    if (!status_item_) return;
    update_quick_menu_item();
    status_item_->set_badge(presence_->badge_text());
  }
  void update_quick_menu_item() {
    if (!status_item_) return;
    const auto accelerator = shortcuts_->quick_menu_accelerator();
    std::uint32_t modifiers = 0;
    if (accelerator.command) modifiers |= platform::kHotKeyCommand;
    if (accelerator.option) modifiers |= platform::kHotKeyOption;
    if (accelerator.control) modifiers |= platform::kHotKeyControl;
    if (accelerator.shift) modifiers |= platform::kHotKeyShift;
    status_item_->set_quick_accelerator(accelerator.key, modifiers);
  }
  void update_floating_button() override {}
  void apply_hot_keys() override { shortcuts_->apply_hot_keys(); }
  void badge_changed(const std::string& text) override {
    if (status_item_) status_item_->set_badge(text);
  }
};

}  // namespace

std::unique_ptr<InstalledPresence> install_presence(bridge::Host& host, PresencePorts ports, PresenceParts parts,
                                                    ShellActions shell, PresenceOptions options) {
  return std::make_unique<Installed>(host, ports, std::move(parts), std::move(shell), std::move(options));
}

}  // namespace vesk::presence
