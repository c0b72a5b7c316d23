/*
 * Reads the computer-use keys from the settings store. Each value is checked against the shape it
 * must have, and anything that fails falls back to a default or an empty list.
 */
#include "computer/policy.h"

#include <utility>

namespace vesk::computer {

namespace keys = bridge::keys;

std::string policy(const bridge::Settings& settings) {
  auto p = settings.get_string(keys::kPolicy);
  // A missing value and any other string both read as "ask".
  if (p && (*p == "ask" || *p == "allow" || *p == "deny")) return *p;
  return "ask";
}

std::vector<BlockedApp> blocked_apps(const bridge::Settings& settings) {
  std::vector<BlockedApp> apps;
  auto array = settings.get_array(keys::kBlockedApps);
  if (!array) return apps;
  // Every entry is checked before any is kept, so a single entry of the wrong shape empties the
  // whole list rather than leaving part of it.
  for (const auto& item : *array) {
    if (!item.is_object()) return {};
    for (const auto& [k, v] : item.items()) {
      if (!v.is_string()) return {};
    }
  }
  for (const auto& item : *array) {
    // Entries lacking "id" or "name" are skipped, and extra string fields are allowed.
    if (item.contains("id") && item.contains("name")) {
      apps.push_back({item["id"].get<std::string>(), item["name"].get<std::string>()});
    }
  }
  return apps;
}

std::vector<std::string> blocked_folders(const bridge::Settings& settings) {
  std::vector<std::string> folders;
  auto array = settings.get_array(keys::kBlockedFolders);
  if (!array) return folders;
  // Non-string entries empty the whole list; this check runs before any path is kept.
  for (const auto& item : *array) {
    if (!item.is_string()) return {};
  }
  for (const auto& item : *array) {
    auto path = item.get<std::string>();
    // Relative paths are dropped one by one, so ["/a", "b"] gives ["/a"].
    if (path.starts_with("/")) folders.push_back(std::move(path));
  }
  return folders;
}

RunSettings run_settings(const bridge::Settings& settings) {
  RunSettings run;
  run.policy = policy(settings);
  // Only the ids go into the run's set; the names are used by the settings view alone.
  for (auto& app : blocked_apps(settings)) run.blocked.insert(std::move(app.id));
  run.blocked_folders = blocked_folders(settings);
  run.keep_awake = settings.get_bool(keys::kKeepAwake);
  return run;
}

}  // namespace vesk::computer
