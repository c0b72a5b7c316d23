#pragma once
// The bundle: where its resources are and its information keys.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vesk::app {

struct BundleInfo {
  std::filesystem::path resources;  // share/vesk, empty when missing
  Json keys = Json::object();       // info.json

  // A string-valued information key.
  std::optional<std::string> string_key(const std::string& key) const;

  // Reads <resources>/info.json.
  static BundleInfo load(const std::filesystem::path& resources);
};

}  // namespace vesk::app
