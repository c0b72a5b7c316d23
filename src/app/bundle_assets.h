#pragma once
// Serves the bundle's web folder under vesk://app/.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vesk::app {

enum class AssetError { BadUrl, FileDoesNotExist };

struct Asset {
  std::string bytes;
  std::string mime_type;
};

// The desktop's MIME type for a file extension, nullopt when it knows none.
using MimeLookup = std::function<std::optional<std::string>(std::string_view extension)>;

// The MIME type for an extension: the fixed web table first (exact, case-
// sensitive), then the desktop's database, then "application/octet-stream".
std::string mime_type_for_extension(std::string_view extension, const MimeLookup& lookup);

class BundleAssets {
 public:
  // `resources` is the bundle's resource folder (share/vesk); empty when the
  // bundle has none.
  BundleAssets(std::filesystem::path resources, MimeLookup lookup);

  std::variant<Asset, AssetError> load(std::string_view url) const;

  // The file a URL names inside the web root, or the error; no reading.
  std::variant<std::filesystem::path, AssetError> resolve(std::string_view url) const;

 private:
  std::filesystem::path resources_;
  MimeLookup lookup_;
};

}  // namespace vesk::app
