#include "platform/linux/computer_use_setup.h"

namespace vesk::platform::linux_ui {

// Computer use is being built; until then "veskComputer" answers that it is
// not available (the router's answer for a handler that is not set).
std::unique_ptr<Subsystem> install_computer_use(Services&) { return nullptr; }

}  // namespace vesk::platform::linux_ui
