/*
 * Loads the bundle's description: its resource folder and the JSON object in that folder's
 * info.json. A missing path, or one that is not a directory, gives an info with no resources. When
 * info.json is not a JSON object, keys stays an empty object while resources is still set.
 */
#include "app/bundle_info.h"

#include <fstream>
#include <sstream>

namespace vesk::app {

std::optional<std::string> BundleInfo::string_key(const std::string& key) const {
  auto it = keys.find(key);
  // A missing key and a non-string value both give nullopt.
  if (it == keys.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

BundleInfo BundleInfo::load(const std::filesystem::path& resources) {
  BundleInfo info;
  std::error_code ec;
  if (resources.empty() || !std::filesystem::is_directory(resources, ec)) return info;
  info.resources = resources;
  std::ifstream in(resources / "info.json", std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (auto parsed = parse_json(buffer.str()); parsed && parsed->is_object()) info.keys = std::move(*parsed);
  return info;
}

}  // namespace vesk::app
