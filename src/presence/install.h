#pragma once
// Puts presence into the shell: the "veskWindow", "veskExport" and
// "veskPresence" handlers on the desktop's services.
#include <memory>

#include "bridge/host.h"
#include "platform/hot_keys.h"
#include "presence/presence.h"
#include "presence/shortcuts.h"

namespace vesk::presence {

class InstalledPresence : public bridge::Installed {
 public:
  virtual Presence& presence() = 0;
  virtual Shortcuts& shortcuts() = 0;
};

// The global shortcuts register at once.
std::unique_ptr<InstalledPresence> install_presence(bridge::Host& host, PresencePorts ports,
                                                    platform::HotKeys& hot_keys, ShellActions shell,
                                                    PresenceOptions options);

}  // namespace vesk::presence
