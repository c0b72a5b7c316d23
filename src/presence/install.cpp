/*
 * Builds the presence feature as one object and wires it into the shell. Installed owns the
 * executor, the quick chat controller, Presence, Shortcuts and the floating button, and registers
 * the four bridge handlers. It passes switch, badge and shortcut changes on to the menu bar item
 * and the floating button. Presence and Shortcuts are held by shared_ptr, so the router handlers
 * can keep weak references and drop messages once the object is gone. The status item and hot
 * keys, which need the launch defaults, start on a posted task, and the destructor unhooks every
 * pointer it handed to Presence.
 */
#include "presence/install.h"

#include "bridge/page_events.h"
#include "computer/policy.h"
#include "presence/floating_drop.h"

namespace vesk::presence {

namespace {

// Installed is handed to Presence as its PresenceViews and to the host as an observer, so the
// status item, hot keys and floating button are updated from here.
class Installed final : public InstalledPresence, private PresenceViews, private bridge::ShellObserver {
 public:
  // Members are built in declaration order, not list order. show_workspace_, quit_ and quick_ copy
  // from `shell` before presence_ moves it, so declaring presence_ above them would leave those
  // copies empty.
  Installed(bridge::Host& host, PresencePorts ports, PresenceParts parts, ShellActions shell, PresenceOptions options)
      : host_(host),
        make_status_item_(std::move(parts.make_status_item)),
        show_workspace_(shell.show_workspace),
        quit_(shell.quit),
        desktop_(ports.desktop),
        executor_(host.loop(), 1),
        quick_(host, QuickChatParts{std::move(parts.make_quick_panel), shell.make_quick_view, shell.forget_quick_view}),
        presence_(std::make_shared<Presence>(host, executor_, ports, std::move(shell), std::move(options))),
        shortcuts_(std::make_shared<Shortcuts>(host.loop(), host.settings(), parts.hot_keys,
                                               [h = &host](std::string_view key) { return h->localized(key); })),
        floating_(host, FloatingButtonParts{std::move(parts.make_floating_window),
                                            [this] {
                                              if (show_workspace_) show_workspace_();
                                            },
                                            [this](std::vector<std::string> paths) { open_chat(std::move(paths)); }}) {
    // The handlers keep only weak references: once Installed drops presence_, a message still
    // routed here finds lock() empty and is ignored.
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
    // The actions reach the quick chat through Presence, so they do nothing while Presence holds
    // no quick chat, as after the destructor has run.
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
    // Runs on every re-application of the quickChat hot key, so the menu accelerator and the
    // button's tooltip always show the current combination.
    shortcuts_->on_quick_chat_changed([this] {
      update_quick_menu_item();
      floating_.set_tooltip(shortcuts_->quick_tip());
    });
    // The floating button shows the companion, the badge and the quick chat
    // shortcut, and follows the workspace window.
    presence_->set_companion_view(&floating_);
    // Seeds the button with a badge shown before it existed; later changes arrive through
    // badge_changed.
    floating_.set_badge(presence_->badge_text());
    host.add_observer(*this);
    // Posted rather than run now, because the settings defaults are registered later in the
    // launch; the weak alive_ check skips the task when Installed is destroyed first.
    host.loop().post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.lock()) return;
      update_status_item();
      shortcuts_->register_hot_keys();
      floating_.set_tooltip(shortcuts_->quick_tip());
      floating_.update();
    });
  }
  // Presence is shared, and its views, quick chat and companion view all point into this object,
  // so each of those pointers is cleared here.
  ~Installed() override {
    *alive_ = false;
    host_.remove_observer(*this);
    presence_->set_companion_view(nullptr);
    presence_->set_views(nullptr);
    presence_->set_quick_chat(nullptr);
  }

  Presence& presence() override { return *presence_; }
  Shortcuts& shortcuts() override { return *shortcuts_; }
  QuickChatController& quick_chat() override { return quick_; }
  FloatingButton& floating_button() override { return floating_; }

 private:
  bridge::Host& host_;
  platform::StatusItemFactory make_status_item_;
  std::function<void()> show_workspace_;
  std::function<void()> quit_;
  platform::Desktop& desktop_;
  // Null while the menu bar switch is off, and also when the factory is empty or returned nothing.
  std::unique_ptr<platform::StatusItem> status_item_;
  // Posted tasks and executor completions hold a weak_ptr to this; after destruction lock() fails
  // and they return without touching members.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Declared first, so it ends last: a write under way completes, and its
  // result finds presence gone and is dropped.
  Executor executor_;
  QuickChatController quick_;
  std::shared_ptr<Presence> presence_;
  std::shared_ptr<Shortcuts> shortcuts_;
  FloatingButton floating_;

  // The menu bar item and the floating button follow their switches once
  // they exist; the shortcuts return to what the settings hold.
  void update_status_item() override {
    // Switch off: the item is destroyed. Switch on with an item already present: nothing is
    // rebuilt, so the menu keeps its current entries.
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
    // A factory may return nothing; then no accelerator or badge is set, and the next call tries
    // the factory again.
    if (!status_item_) return;
    update_quick_menu_item();
    status_item_->set_badge(presence_->badge_text());
  }
  // Translates the accelerator's flags into platform hot-key modifier bits; for example, command
  // and shift set give kHotKeyCommand | kHotKeyShift. Without a status item there is nothing to
  // update.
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
  void update_floating_button() override { floating_.update(); }
  void workspace_visibility_changed() override { floating_.update(); }
  // Files dropped on the floating button: the workspace comes forward, and
  // the files that qualify are read off the main thread and handed to its
  // page, with the names of those left out so the page can say why.
  void open_chat(std::vector<std::string> paths) {
    // The workspace comes forward before any reading, so it shows even when no dropped file
    // qualifies.
    if (show_workspace_) show_workspace_();
    executor_.run<std::vector<DroppedFile>>(
        [paths = std::move(paths), blocked = computer::blocked_folders(host_.settings())] {
          return read_dropped_files(paths, blocked);
        },
        [this, alive = std::weak_ptr<bool>(alive_)](std::vector<DroppedFile> files) {
          // Skipped when Installed is gone or nothing was read; otherwise each file's MIME type is
          // looked up through desktop_ by extension before the event goes to the workspace page.
          if (!alive.lock() || files.empty()) return;
          const auto detail = dropped_files_detail(
              files, [this](std::string_view ext) { return desktop_.mime_type_for_extension(ext); });
          bridge::send_json_event(host_.web_views().workspace, "vesk-dropped-files", detail);
        });
  }
  void apply_hot_keys() override { shortcuts_->apply_hot_keys(); }
  // The badge text reaches both places; the status item may be absent, but the floating button
  // always exists.
  void badge_changed(const std::string& text) override {
    if (status_item_) status_item_->set_badge(text);
    floating_.set_badge(text);
  }
};

}  // namespace

std::unique_ptr<InstalledPresence> install_presence(bridge::Host& host, PresencePorts ports, PresenceParts parts,
                                                    ShellActions shell, PresenceOptions options) {
  return std::make_unique<Installed>(host, ports, std::move(parts), std::move(shell), std::move(options));
}

}  // namespace vesk::presence
