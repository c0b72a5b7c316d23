#pragma once
// Reads a small file of a bundle that nobody has vouched for yet: every part
// of the path below the bundle's root must be a real folder and the file a
// regular file (no link is ever followed), and nothing larger than the
// caller's limit is read. A downloaded copy can otherwise point its manifest
// at /dev/zero or at a file outside itself.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vesk::update {

// The bytes of `root`/`relative` (a '/'-separated path with no "." or ".."
// parts), or an error when a part is a link or not what it must be, or the
// file holds more than `max_bytes`.
Result<std::string> read_bundle_file(const std::filesystem::path& root, std::string_view relative,
                                     std::size_t max_bytes);

}  // namespace vesk::update
