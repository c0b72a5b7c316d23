#pragma once
// Presence and quick access as the pages reach them: the "veskWindow" and
// "veskExport" messages, the "veskPresence" handler, appearance, the
// launcher badge and the reset of this computer.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "bridge/host.h"
#include "bridge/request.h"
#include "platform/appearance.h"
#include "platform/desktop.h"
#include "platform/launcher_badge.h"
#include "platform/login_item.h"
#include "platform/save_dialog.h"
#include "platform/site_data.h"
#include "presence/quick_chat.h"
#include "voice/voice_control.h"

namespace vesk::presence {

// What the shell itself does on presence's behalf.
struct ShellActions {
  std::function<void()> show_workspace;
  std::function<void(std::optional<std::string> section)> show_settings;
  // Closes the settings window and forgets it and its web view.
  std::function<void()> forget_settings;
  // Builds the quick chat web view into the panel's window, and lets it go.
  std::function<platform::WebView*(platform::Window& panel)> make_quick_view;
  std::function<void()> forget_quick_view;
  // Quits as the person's Quit does.
  std::function<void()> quit;
};

// The desktop services presence runs on; they must outlive it.
struct PresencePorts {
  platform::Desktop& desktop;
  platform::Appearance& appearance;
  platform::LauncherBadge& badge;
  platform::SaveDialog& save_dialog;
  platform::LoginItem& login_item;
  platform::SiteData& site_data;
};

struct PresenceOptions {
  // Host suffixes of the document service, each beginning with a dot.
  std::vector<std::string> document_domains;
};

// Reacts to the menu bar and floating-button switches; absent until the
// tray item and the floating button exist.
class PresenceViews {
 public:
  virtual ~PresenceViews() = default;
  virtual void update_status_item() = 0;
  virtual void update_floating_button() = 0;
  virtual void apply_hot_keys() = 0;
  // The badge text changed (empty: cleared).
  virtual void badge_changed(const std::string& text) {}
};

class Presence {
 public:
  Presence(bridge::Host& host, Executor& executor, PresencePorts ports, ShellActions shell, PresenceOptions options);
  ~Presence();

  // Optional parts, plugged in as they are built; nullptr removes them.
  void set_voice(voice::VoiceControl* voice) { voice_ = voice; }
  void set_quick_chat(QuickChat* quick) { quick_ = quick; }
  QuickChat* quick_chat() const { return quick_; }
  void set_companion_view(CompanionView* view);
  void set_views(PresenceViews* views) { views_ = views; }

  void window_message(const bridge::Request& request, platform::WebView* from);
  void export_document(const bridge::Request& request, platform::WebView* from);
  void presence_request(const bridge::Request& request, platform::WebView* from, bridge::Reply reply);

  // "dark", "light" or "system"; anything else does nothing. Tells every
  // page but `from`.
  void apply_appearance(const std::optional<std::string>& word, const platform::WebView* from);
  // The reset of this computer, step by step (see reset.cpp).
  void reset_device();
  Json presence_state() const;

  const std::string& companion_name() const { return companion_name_; }
  const std::string& companion_state() const { return companion_state_; }
  // The exact badge text last shown, empty for none.
  const std::string& badge_text() const { return badge_text_; }

 private:
  void title_bar_double_click(platform::WebView* view);
  bool quick_message(const std::string& name, const bridge::Request& request);
  void general_message(const std::string& name, const bridge::Request& request, platform::WebView* from);
  void open_document(const std::optional<std::string>& value);
  void set_language(const std::optional<std::string>& value);
  void set_badge(const std::string& text);
  void write_presence(const bridge::Request& request, platform::WebView* from, bridge::Reply reply);
  bool still_shown(const platform::WebView* view) const;

  bridge::Host& host_;
  Executor& executor_;
  PresencePorts ports_;
  ShellActions shell_;
  PresenceOptions options_;
  voice::VoiceControl* voice_ = nullptr;
  QuickChat* quick_ = nullptr;
  CompanionView* companion_view_ = nullptr;
  PresenceViews* views_ = nullptr;
  std::string companion_name_;
  std::string companion_state_;
  std::string badge_text_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "quick-size": the value read as a plain decimal number, clamped to
// 204...720 (a value that is not a number gives 204); nullopt when the text
// does not read as a number in full.
std::optional<double> quick_height(std::string_view value);

// The proposed file name of an export: the last component of `name` read as
// a path.
std::string last_path_component(std::string_view name);

}  // namespace vesk::presence
