#pragma once
// Turns a downloaded, digest-checked release archive into the staged copy:
// unpack into the staging root under the running bundle's folder name, then
// prove it is signed by this build's team, file by file, and only then that
// it is this app and the announced build. Blocking: runs off the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/archive_unpacker.h"

namespace vesk::update {

struct StagePlan {
  std::filesystem::path root;             // the staging root
  std::filesystem::path archive;          // the downloaded archive inside it
  std::string name;                       // the running bundle's folder name
  std::optional<std::string> identifier;  // the running bundle's identifier
  std::int64_t build = 0;                 // the feed's build
  std::string team;
  std::string public_key;  // raw Ed25519 key
};

// The limits an unpack runs under for an archive of `archive_size` bytes.
platform::UnpackLimits unpack_limits(std::uint64_t archive_size);

// The staged copy (root/name), or an error; a refused copy is removed, and
// the archive is removed in every case.
Result<std::filesystem::path> stage_release(const StagePlan& plan, platform::ArchiveUnpacker& unpacker);

}  // namespace vesk::update
