#pragma once
// Files dropped on the floating button, on their way to the workspace page
// as "vesk-dropped-files".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vesk::presence {

inline constexpr std::size_t kMaxDroppedFiles = 4;
inline constexpr std::uintmax_t kMaxDroppedBytes = 10 * 1024 * 1024;

struct DroppedFile {
  std::string name;  // the last path component
  std::string contents;
};

// Blocking: reads the first four paths, in order, skipping any that is not a
// regular file, is larger than 10 MiB or cannot be read. Later paths are
// never read, even when one of the first four was skipped.
std::vector<DroppedFile> read_dropped_files(const std::vector<std::string>& paths);

// The event's detail: {"name", "type", "data" (Base64)} per file; "type" is
// the MIME type that `mime_for_extension` knows for the name's extension,
// else "".
Json dropped_files_detail(const std::vector<DroppedFile>& files,
                          const std::function<std::optional<std::string>(std::string_view)>& mime_for_extension);

}  // namespace vesk::presence
