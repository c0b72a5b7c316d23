#pragma once
// The globals every page of the app finds at document start.
#include <optional>
#include <string>
#include <string_view>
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

// `script` made to run only in a page whose origin is the app's (vesk://app),
// whatever its path, query or fragment: "vesk://app", "vesk://app?x" and
// "vesk://app/#/quick" alike. Address patterns cannot say "no path at all".
std::string for_app_pages(std::string_view script);

}  // namespace vesk::app
