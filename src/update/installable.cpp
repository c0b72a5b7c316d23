/*
 * Judges a bundle path by its text, then by its mount's read-only flag, then by the rights on its
 * parent.
 */
#include "update/installable.h"

#include <sys/statvfs.h>
#include <unistd.h>

namespace vesk::update {

bool bundle_installable(const std::filesystem::path& bundle) {
  if (bundle.empty() || !bundle.is_absolute()) return false;
  const std::string path = bundle.lexically_normal().string();
  if (path == "/usr" || path.starts_with("/usr/")) return false;
  struct statvfs fs {};
  if (::statvfs(path.c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY)) return false;
  const auto parent = bundle.lexically_normal().parent_path();
  // The swap renames entries in the parent folder, which needs write and search rights there.
  return ::access(parent.c_str(), W_OK | X_OK) == 0;
}

}  // namespace vesk::update
