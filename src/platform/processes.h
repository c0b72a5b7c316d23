#pragma once
// This process and the programs it starts.
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::platform {

class Processes {
 public:
  virtual ~Processes() = default;
  virtual long own_pid() const = 0;
  // How many running processes (this one included) run the program `exe`.
  virtual int instances_of(const std::filesystem::path& exe) const = 0;
  // Starts `argv` (argv[0] an absolute path) so that it outlives this
  // process, its output discarded; false when it could not start.
  virtual bool spawn_detached(const std::vector<std::string>& argv) = 0;
};

}  // namespace vesk::platform
