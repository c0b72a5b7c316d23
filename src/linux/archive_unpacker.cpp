#include "linux/archive_unpacker.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "update/manifest.h"

namespace fs = std::filesystem;

namespace vesk::linux_ui {

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// No folder on the way to `path` may be a link: writing through one would
// land outside the copy.
bool parents_are_folders(const fs::path& destination, const std::string& path) {
  fs::path at = destination;
  const fs::path rel(path);
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    if (std::next(it) == rel.end()) break;
    at /= *it;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return true;  // made as a folder on the way
    if (!S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

Result<void> LibarchiveUnpacker::unpack(const fs::path& archive_path, const fs::path& destination,
                                        platform::UnpackLimits limits) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  archive_read_support_filter_all(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
    return fail(std::string("cannot open the archive: ") + archive_error_string(in.get()));

  std::error_code ec;
  if (!fs::create_directory(destination, ec)) return fail("cannot create " + destination.string());

  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  // Paths are made absolute under the destination after the checks above,
  // which look at every part below the destination; libarchive's own path
  // checks would also refuse links above it (a home folder that is a link).
  archive_write_disk_set_options(out.get(),
                                 ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

  std::uint64_t entries = 0, bytes = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(std::string("broken archive: ") + archive_error_string(in.get()));
    if (++entries > limits.max_entries) return fail("too many entries");

    const char* raw = archive_entry_pathname(entry);
    std::string path = raw ? raw : "";
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR && path.ends_with('/')) path.pop_back();
    if (!update::safe_relative_path(path)) return fail("unsafe path: " + path);
    if (archive_entry_hardlink(entry)) return fail("hard link: " + path);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) return fail("not a file, folder or link: " + path);
    if (type == AE_IFLNK) {
      // Judged on its own, a link with ".." can seem to stay inside and still
      // lead anywhere once it passes through another link; a bundle's links
      // only ever point into their own folder.
      const char* target = archive_entry_symlink(entry);
      if (!target || !update::safe_link_target(target)) return fail("link out of its folder: " + path);
    } else if (archive_entry_mode(entry) & update::kSpecialModeBits) {
      // Refused rather than stripped: the signed list records every mode, so
      // a copy with the bits taken off would no longer be the signed one.
      return fail("set-id or sticky bit: " + path);
    }
    if (!parents_are_folders(destination, path)) return fail("path through a link: " + path);

    const std::string full = (destination / path).string();
    archive_entry_set_pathname(entry, full.c_str());
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail(std::string("cannot write ") + path + ": " + archive_error_string(out.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return fail(std::string("broken archive: ") + archive_error_string(in.get()));
        bytes += size;
        if (bytes > limits.max_bytes) return fail("the archive unpacks to too much");
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return fail(std::string("cannot write ") + path + ": " + archive_error_string(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail(std::string("cannot write ") + path + ": " + archive_error_string(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail(std::string("cannot finish the copy: ") + archive_error_string(out.get()));
  return {};
}

}  // namespace vesk::linux_ui
