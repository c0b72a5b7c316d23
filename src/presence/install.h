#pragma once
// Puts presence into the shell: the "veskWindow", "veskExport" and
// "veskPresence" handlers on the desktop's services.
#include <memory>

#include "bridge/host.h"
#include "platform/hot_keys.h"
#include "platform/quick_panel.h"
#include "platform/status_item.h"
#include "presence/floating_button.h"
#include "presence/presence.h"
#include "presence/quick_chat_controller.h"
#include "presence/shortcuts.h"

namespace vesk::presence {

class InstalledPresence : public bridge::Installed {
 public:
  virtual Presence& presence() = 0;
  virtual Shortcuts& shortcuts() = 0;
  virtual QuickChatController& quick_chat() = 0;
  virtual FloatingButton& floating_button() = 0;
};

using QuickPanelFactory = std::function<std::unique_ptr<platform::QuickPanel>()>;

// What presence builds its own desktop parts with.
struct PresenceParts {
  platform::HotKeys& hot_keys;
  QuickPanelFactory make_quick_panel;
  platform::StatusItemFactory make_status_item;
  // The floating button's window, built the first time the button shows.
  FloatingWindowFactory make_floating_window;
};

// The tray item and the global shortcuts start on the loop's next turn,
// once the launch has registered the defaults; the quick chat panel is
// built on first use.
std::unique_ptr<InstalledPresence> install_presence(bridge::Host& host, PresencePorts ports, PresenceParts parts,
                                                    ShellActions shell, PresenceOptions options);

}  // namespace vesk::presence
