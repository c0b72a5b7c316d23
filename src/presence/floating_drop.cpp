#include "presence/floating_drop.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/base64.h"

namespace vesk::presence {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_file(const fs::path& path, std::uintmax_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string contents;
  contents.resize(size);
  in.read(contents.data(), static_cast<std::streamsize>(size));
  if (in.bad()) return std::nullopt;
  // A file that shrank since it was measured gives what it holds now; one
  // that grew is read up to the measured size, within the limit.
  contents.resize(static_cast<std::size_t>(in.gcount()));
  return contents;
}

}  // namespace

std::vector<DroppedFile> read_dropped_files(const std::vector<std::string>& paths) {
  std::vector<DroppedFile> files;
  for (std::size_t i = 0; i < paths.size() && i < kMaxDroppedFiles; ++i) {
    const fs::path path(paths[i]);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) continue;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxDroppedBytes) continue;
    auto contents = read_file(path, size);
    if (!contents) continue;
    files.push_back({path.filename().string(), std::move(*contents)});
  }
  return files;
}

Json dropped_files_detail(const std::vector<DroppedFile>& files,
                          const std::function<std::optional<std::string>(std::string_view)>& mime_for_extension) {
  Json list = Json::array();
  for (const auto& f : files) {
    std::string ext = fs::path(f.name).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::optional<std::string> type;
    if (!ext.empty() && mime_for_extension) type = mime_for_extension(ext);
    list.push_back(Json{{"name", f.name}, {"type", type.value_or("")}, {"data", base64_encode(f.contents)}});
  }
  return list;
}

}  // namespace vesk::presence
