#include "presence/presence.h"

namespace vesk::presence {

Presence::Presence(bridge::Host& host, Executor& executor, PresencePorts ports, ShellActions shell,
                   PresenceOptions options)
    : host_(host), executor_(executor), ports_(ports), shell_(std::move(shell)), options_(std::move(options)) {}

Presence::~Presence() { *alive_ = false; }

void Presence::set_companion_view(CompanionView* view) {
  companion_view_ = view;
  // A view built later shows what the workspace reported before.
  if (view) view->show_companion(companion_name_, companion_state_);
}

}  // namespace vesk::presence
