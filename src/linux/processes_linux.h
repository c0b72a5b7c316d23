#pragma once
// This process, the others running the same program (from /proc), and
// detached children through GLib.
#include "platform/processes.h"

namespace vesk::linux_ui {

class LinuxProcesses final : public platform::Processes {
 public:
  long own_pid() const override;
  int instances_of(const std::filesystem::path& exe) const override;
  bool spawn_detached(const std::vector<std::string>& argv) override;
};

}  // namespace vesk::linux_ui
