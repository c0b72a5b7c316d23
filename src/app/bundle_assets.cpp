#include "app/bundle_assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/url.h"

namespace vesk::app {

namespace fs = std::filesystem;

// The fixed table is checked before the lookup, so these five web types stay the same whatever the
// desktop database says. An empty extension skips the lookup and gets "application/octet-stream".
std::string mime_type_for_extension(std::string_view extension, const MimeLookup& lookup) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"js", "text/javascript"}, {"css", "text/css"},          {"html", "text/html"},
      {"svg", "image/svg+xml"},  {"json", "application/json"},
  };
  for (auto [ext, type] : kTable) {
    if (ext == extension) return std::string(type);
  }
  if (lookup && !extension.empty()) {
    if (auto type = lookup(extension)) return *type;
  }
  return "application/octet-stream";
}

BundleAssets::BundleAssets(fs::path resources, MimeLookup lookup)
    : resources_(std::move(resources)), lookup_(std::move(lookup)) {}

std::variant<fs::path, AssetError> BundleAssets::resolve(std::string_view text) const {
  auto url = parse_url(text);
  if (!url || url->scheme != "vesk" || url->host != "app") return AssetError::BadUrl;
  // With an empty resource folder the root would be a bare "web", relative to the working
  // directory, so the request is refused instead.
  if (resources_.empty()) return AssetError::BadUrl;
  const fs::path root = (resources_ / "web").lexically_normal();

  std::string relative;
  if (url->path.empty() || url->path == "/") {
    relative = "index.html";
  } else {
    // Decoding comes before joining, so an encoded "%2e%2e" becomes ".." and is caught by the
    // normalization and prefix test below. A path that fails to decode is reported as a missing
    // file, not a bad URL.
    auto decoded = percent_decode(url->path);
    if (!decoded) return AssetError::FileDoesNotExist;
    // Drops the path's first character, its leading slash: "/app.js" becomes "app.js".
    relative = decoded->substr(1);
  }
  // Joining an absolute path would replace the root; keep it relative.
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  // Normalizing folds any ".." segments: with root "/r/web", "a/../../x" becomes "/r/x", which
  // then fails the prefix test.
  const fs::path target = (root / relative).lexically_normal();

  std::string root_prefix = root.string();
  // The trailing slash stops a sibling folder from passing: "/r/web2/x" starts with "/r/web" but
  // not with "/r/web/".
  if (!root_prefix.ends_with("/")) root_prefix += "/";
  if (!target.string().starts_with(root_prefix)) return AssetError::FileDoesNotExist;
  return target;
}

std::variant<Asset, AssetError> BundleAssets::load(std::string_view url) const {
  auto resolved = resolve(url);
  if (auto* error = std::get_if<AssetError>(&resolved)) return *error;
  const auto& target = std::get<fs::path>(resolved);

  // A missing file, a directory or another non-regular file (the S_ISREG test), and a short read
  // are all reported as FileDoesNotExist.
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return AssetError::FileDoesNotExist;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return AssetError::FileDoesNotExist;
  }
  Asset asset;
  // The buffer is sized from fstat. The loop retries on EINTR and keeps going after partial reads.
  // An early end or an error stops it, and any count short of st_size is treated as a missing
  // file.
  asset.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < asset.bytes.size()) {
    ssize_t n = ::read(fd, asset.bytes.data() + done, asset.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != asset.bytes.size()) return AssetError::FileDoesNotExist;

  // extension() keeps the dot (".js"), so it is erased; a name with no extension gives "" and so
  // octet-stream.
  std::string ext = target.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  asset.mime_type = mime_type_for_extension(ext, lookup_);
  return asset;
}

}  // namespace vesk::app
