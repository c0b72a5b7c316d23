#pragma once
// The globals every page of the app finds at document start.
#include <optional>
#include <string>
#include <vector>

namespace vesk::app {

struct GlobalsInput {
  std::optional<std::string> version;  // the bundle's short version string
  std::string host_name;               // empty when the computer has none
  std::string system;                  // e.g. "Linux 6.1.0"
  std::vector<std::string> languages;
};

// The five scripts in order; one whose value cannot be written is left out.
std::vector<std::string> global_scripts(const GlobalsInput& input);

}  // namespace vesk::app
