#pragma once
// Unpacks a release archive (a compressed tar) into a folder. Blocking: run
// it off the main thread.
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace vesk::platform {

struct UnpackLimits {
  // The most bytes all entries may add up to once unpacked, and the most
  // entries: a decompression bomb ends the unpack.
  std::uint64_t max_bytes = 0;
  std::uint64_t max_entries = 0;
};

class ArchiveUnpacker {
 public:
  virtual ~ArchiveUnpacker() = default;
  // Creates `destination` (it must not exist) and unpacks `archive` into it.
  // Refuses, with an error and whatever was written left for the caller to
  // remove: absolute paths, ".." parts, hard links, symbolic links whose
  // target is absolute or has a ".." part, set-user-id, set-group-id and
  // sticky bits, device files, fifos and sockets, an entry going through a
  // link, and anything over the limits.
  virtual Result<void> unpack(const std::filesystem::path& archive, const std::filesystem::path& destination,
                              UnpackLimits limits) = 0;
};

}  // namespace vesk::platform
