#include "presence/floating_drop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/base64.h"
#include "computer/apps_paths.h"

namespace vesk::presence {

namespace fs = std::filesystem;

namespace {

// The contents of the regular file at `path`, which must still be the one
// `expected` describes; O_NOFOLLOW and O_NONBLOCK so that a path swapped for
// a link or a FIFO after the check neither redirects nor hangs the read.
std::optional<std::string> read_regular(const std::string& path, const struct stat& expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat now {};
  std::optional<std::string> out;
  if (::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == expected.st_dev &&
      now.st_ino == expected.st_ino) {
    // A file that shrank since it was measured gives what it holds now; one
    // that grew is read up to the measured size, within the limit.
    std::string contents(static_cast<std::size_t>(expected.st_size), '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < contents.size()) {
      const auto n = ::read(fd, contents.data() + got, contents.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed) {
      contents.resize(got);
      out = std::move(contents);
    }
  }
  ::close(fd);
  return out;
}

DroppedFile read_one(const std::string& dropped, const std::vector<std::string>& blocked) {
  const std::string name = fs::path(dropped).filename().string();
  const std::string target = computer::resolve_path(dropped);
  // The blocked folders apply to the file a link leads to, as for "open".
  if (computer::inside_blocked_folder(target, blocked) || computer::inside_blocked_folder(dropped, blocked))
    return {name, {}, "blocked"};
  struct stat st {};
  // After resolving, a link left at the end is one that loops or cannot be read.
  if (::lstat(target.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return {name, {}, "unreadable"};
  if (S_ISDIR(st.st_mode)) return {name, {}, "folder"};
  if (!S_ISREG(st.st_mode)) return {name, {}, "special"};
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxDroppedBytes) return {name, {}, "too-large"};
  auto contents = read_regular(target, st);
  if (!contents) return {name, {}, "unreadable"};
  return {fs::path(target).filename().string(), std::move(*contents), {}};
}

}  // namespace

std::vector<DroppedFile> read_dropped_files(const std::vector<std::string>& paths,
                                            const std::vector<std::string>& blocked_folders) {
  std::vector<DroppedFile> files;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i < kMaxDroppedFiles) files.push_back(read_one(paths[i], blocked_folders));
    else if (i < kMaxDroppedFiles + kMaxNamedExtras)
      files.push_back({fs::path(paths[i]).filename().string(), {}, "too-many"});
  }
  return files;
}

Json dropped_files_detail(const std::vector<DroppedFile>& files,
                          const std::function<std::optional<std::string>(std::string_view)>& mime_for_extension) {
  Json list = Json::array();
  for (const auto& f : files) {
    if (!f.skipped.empty()) {
      list.push_back(Json{{"name", f.name}, {"skipped", f.skipped}});
      continue;
    }
    std::string ext = fs::path(f.name).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::optional<std::string> type;
    if (!ext.empty() && mime_for_extension) type = mime_for_extension(ext);
    list.push_back(Json{{"name", f.name}, {"type", type.value_or("")}, {"data", base64_encode(f.contents)}});
  }
  return list;
}

}  // namespace vesk::presence
