#pragma once
// The list of every file in a release bundle, the text that the release key
// signs: relative path, kind, size, SHA-256, permission bits and link target.
// A bundle is genuine exactly when what is on disk matches its signed list
// and nothing else is there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vesk::update {

enum class EntryKind { File, Link, Directory };

struct ManifestEntry {
  std::string path;  // relative, '/'-separated, no "." or ".." parts
  EntryKind kind = EntryKind::File;
  std::uint32_t mode = 0;  // permission bits (0777)
  std::uint64_t size = 0;  // files only
  std::string sha256;      // files only, 64 lowercase hexadecimal digits
  std::string target;      // links only, as stored in the link

  bool operator==(const ManifestEntry&) const = default;
};

using Manifest = std::vector<ManifestEntry>;  // sorted by path

// Where the signed list and its signature live inside a bundle. Neither is
// listed in the manifest itself.
inline constexpr char kManifestPath[] = "share/vesk/manifest.json";
inline constexpr char kSignaturePath[] = "share/vesk/manifest.sig";

// A relative path a bundle may hold: not empty, not absolute, no empty, "."
// or ".." part, no NUL.
bool safe_relative_path(std::string_view path);

// A link target a bundle may hold: relative, not empty, no NUL and no ".."
// part, so that it resolves inside the link's own folder. A ".." judged
// against the link's path alone says nothing about where it leads once other
// links are on the way (a/u -> ../.. then b -> u/x/../../..).
bool safe_link_target(std::string_view target);

// Permission bits a bundle never carries: set-user-id, set-group-id, sticky.
inline constexpr std::uint32_t kSpecialModeBits = 07000;

// Lists the bundle at `root` (links are recorded, never followed). Refuses a
// link that `safe_link_target` refuses and any set-id or sticky bit.
Result<Manifest> scan_bundle(const std::filesystem::path& root);

// The canonical text that is signed: compact JSON, keys and entries sorted.
std::string manifest_text(const Manifest& manifest);
// Reads a manifest text; nullopt when any entry breaks a rule (the path and
// link rules above, a set-id or sticky bit).
std::optional<Manifest> parse_manifest(std::string_view text);

// true when the tree at `root` holds exactly the entries of `manifest`
// (besides the manifest and its signature), each with the listed kind, mode,
// size, digest and link target.
bool tree_matches(const std::filesystem::path& root, const Manifest& manifest);

}  // namespace vesk::update
