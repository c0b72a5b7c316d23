#pragma once
// Puts presence into the shell: the "veskWindow", "veskExport" and
// "veskPresence" handlers on the desktop's services.
#include <memory>

#include "bridge/host.h"
#include "presence/presence.h"

namespace vesk::presence {

class InstalledPresence : public bridge::Installed {
 public:
  virtual Presence& presence() = 0;
};

std::unique_ptr<InstalledPresence> install_presence(bridge::Host& host, PresencePorts ports, ShellActions shell,
                                                    PresenceOptions options);

}  // namespace vesk::presence
