#pragma once
// The quick chat panel: created on first use and kept, placed near the
// bottom of the screen under the pointer, shown and hidden with a short
// animation, resized by its page, and the target of quick dictation, which
// waits for the page to report ready.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/host.h"
#include "platform/quick_panel.h"
#include "presence/quick_chat.h"

namespace vesk::presence {

inline constexpr double kQuickWidth = 520;
inline constexpr double kQuickInitialHeight = 204;

struct QuickChatParts {
  // Builds the panel's window (once).
  std::function<std::unique_ptr<platform::QuickPanel>()> make_panel;
  // Builds the panel's web view into its window; the shell keeps it.
  std::function<platform::WebView*(platform::Window& window)> make_view;
  // Lets the view go; called before the panel's window goes.
  std::function<void()> forget_view;
};

class QuickChatController final : public QuickChat, private bridge::ShellObserver {
 public:
  QuickChatController(bridge::Host& host, QuickChatParts parts);
  ~QuickChatController() override;

  void show();
  void hide() override;
  void toggle() override;
  void resize(double height) override;
  void page_ready() override;
  void dictate(std::string_view action) override;

  bool ready() const { return ready_; }
  const std::optional<std::string>& pending_dictation() const { return pending_; }
  platform::QuickPanel* panel() const { return panel_.get(); }

 private:
  void ensure_panel();
  bool showing() const;
  void quick_chat_should_hide() override { hide(); }

  bridge::Host& host_;
  QuickChatParts parts_;
  std::unique_ptr<platform::QuickPanel> panel_;
  platform::WebView* view_ = nullptr;
  bool ready_ = false;
  std::optional<std::string> pending_;
};

}  // namespace vesk::presence
