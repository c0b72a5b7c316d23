#pragma once
// Writes release archives for the tests: a signed bundle as vesk-sign packs
// it, or any list of entries an attacker might put in one.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "update/manifest.h"

namespace vesk::testing {

struct RawEntry {
  std::string path;
  char type = 'f';      // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c' character device
  std::string content;  // a file's bytes, or a link's target
  unsigned mode = 0644;
  std::uint64_t zeros = 0;  // a file of this many zero bytes instead of content
};

inline bool write_archive(const std::filesystem::path& out, const std::vector<RawEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_zstd(a);
  bool ok = archive_write_open_filename(a, out.c_str()) == ARCHIVE_OK;
  for (const auto& e : entries) {
    if (!ok) break;
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case 'd': archive_entry_set_filetype(entry, AE_IFDIR); break;
      case 'l':
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case 'c':
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, 0x0103);
        break;
      default:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.zeros ? e.zeros : e.content.size()));
    }
    ok = archive_write_header(a, entry) == ARCHIVE_OK;
    if (ok && e.type == 'f') {
      if (e.zeros) {
        std::string block(1 << 20, '\0');
        for (std::uint64_t left = e.zeros; left > 0 && ok;) {
          const std::size_t n = std::min<std::uint64_t>(left, block.size());
          ok = archive_write_data(a, block.data(), n) == static_cast<la_ssize_t>(n);
          left -= n;
        }
      } else {
        ok = archive_write_data(a, e.content.data(), e.content.size()) == static_cast<la_ssize_t>(e.content.size());
      }
    }
    archive_entry_free(entry);
  }
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// The entries of the bundle at `root` in the order vesk-sign packs them.
inline std::vector<RawEntry> bundle_entries(const std::filesystem::path& root) {
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<RawEntry> out;
  for (const char* p : {update::kManifestPath, update::kSignaturePath}) out.push_back({p, 'f', read(root / p)});
  auto manifest = update::scan_bundle(root);
  for (const auto& e : *manifest) {
    switch (e.kind) {
      case update::EntryKind::File: out.push_back({e.path, 'f', read(root / e.path), e.mode}); break;
      case update::EntryKind::Directory: out.push_back({e.path, 'd', "", e.mode}); break;
      case update::EntryKind::Link: out.push_back({e.path, 'l', e.target, 0777}); break;
    }
  }
  return out;
}

}  // namespace vesk::testing
