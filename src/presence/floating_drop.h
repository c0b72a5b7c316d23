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
// Items past the fourth are named in the note up to this many; a drop of
// thousands of files does not make an event of thousands of names.
inline constexpr std::size_t kMaxNamedExtras = 20;

// One dropped item: read, or left out with the reason the page tells the
// person ("folder", "special" for a FIFO, device or socket, "unreadable",
// "too-large", "too-many", "blocked" for a file in a folder blocked for the
// assistant).
struct DroppedFile {
  std::string name;  // the last path component of what was read (a link's target), or of what was dropped
  std::string contents;
  std::string skipped;  // empty when read
};

// Blocking: reads the first four paths, in order. A link is followed and the
// blocked folders apply to where it leads; only a regular file of at most
// 10 MiB is read, opened without following a link again and without
// blocking. Later paths are never read, only named as "too-many".
std::vector<DroppedFile> read_dropped_files(const std::vector<std::string>& paths,
                                            const std::vector<std::string>& blocked_folders = {});

// The event's detail in drop order: {"name", "type", "data" (Base64)} per
// file read, {"name", "skipped"} per item left out; "type" is the MIME type
// that `mime_for_extension` knows for the name's extension, else "".
Json dropped_files_detail(const std::vector<DroppedFile>& files,
                          const std::function<std::optional<std::string>(std::string_view)>& mime_for_extension);

}  // namespace vesk::presence
