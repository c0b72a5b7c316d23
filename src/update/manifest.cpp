/*
 * Builds, serializes, parses and checks the signed list of a bundle's entries. scan_bundle walks
 * the tree with walk and describes each entry with describe. manifest_text turns that sorted list
 * into the text to sign, and parse_manifest turns such text back into entries, refusing any that
 * break the path, link or mode rules. tree_matches compares a tree against a parsed list: cheap
 * metadata per entry first, then every file's SHA-256 through digests_match on several threads.
 * The manifest and signature files are never entries themselves.
 */
#include "update/manifest.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "base/json.h"
#include "update/sha256.h"

namespace fs = std::filesystem;

namespace vesk::update {

namespace {

const char* kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::File: return "file";
    case EntryKind::Link: return "link";
    case EntryKind::Directory: return "dir";
  }
  // Reached only for a value outside the three enumerators.
  return "file";
}

// The processors this process may run on.
std::size_t processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only the processors this process may use, such as under a taskset or
  // container limit. hardware_concurrency can return 0, hence the floor of 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

bool is_manifest_file(std::string_view path) { return path == kManifestPath || path == kSignaturePath; }

// One entry as found on disk; a file's digest only when `hash` is set.
Result<ManifestEntry> describe(const fs::path& root, const std::string& rel, bool hash) {
  struct stat st {};
  const fs::path full = root / rel;
  if (::lstat(full.c_str(), &st) != 0) return fail("cannot read " + rel);
  ManifestEntry e;
  e.path = rel;
  // Only permission and special bits are kept; the file-type bits are tested separately below.
  e.mode = st.st_mode & 07777;
  // Nothing in a bundle runs with other rights than the person's own.
  if (e.mode & kSpecialModeBits) return fail("set-id or sticky bit on " + rel);
  if (S_ISREG(st.st_mode)) {
    e.kind = EntryKind::File;
    e.size = static_cast<std::uint64_t>(st.st_size);
    if (hash) {
      auto digest = sha256_file_hex(full);
      if (!digest) return fail("cannot read " + rel);
      e.sha256 = *digest;
    }
  } else if (S_ISLNK(st.st_mode)) {
    e.kind = EntryKind::Link;
    e.mode = 0;  // link permission bits mean nothing on Linux
    std::error_code ec;
    e.target = fs::read_symlink(full, ec).string();
    if (ec) return fail("cannot read link " + rel);
    // Refused at scan time, so a bundle holding such a link can never be signed.
    if (!safe_link_target(e.target)) return fail("link leaves its folder: " + rel + " -> " + e.target);
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = EntryKind::Directory;
  } else {
    return fail("not a file, link or folder: " + rel);
  }
  return e;
}

// Every path under root, relative, without following links.
Result<std::vector<std::string>> walk(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  // directory_options::none does not descend into linked directories; a link is listed as itself.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) return fail("cannot list " + root.string());
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("cannot list " + root.string());
    // generic_string gives '/' separators, the form in which manifest paths are written and
    // compared.
    out.push_back(it->path().lexically_relative(root).generic_string());
  }
  if (ec) return fail("cannot list " + root.string());
  return out;
}

}  // namespace

bool safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The loop runs to size + 1 so that the part after the last slash is checked. A trailing slash
  // gives an empty final part and is refused: "a/" yields "a", then "".
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

bool safe_link_target(std::string_view target) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    // Unlike safe_relative_path, empty and "." parts pass here ("./x", "a//b"); only ".." is
    // refused.
    if (target.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

Result<Manifest> scan_bundle(const fs::path& root) {
  auto paths = walk(root);
  if (!paths) return std::unexpected(paths.error());
  Manifest manifest;
  for (const auto& rel : *paths) {
    if (is_manifest_file(rel)) continue;
    auto entry = describe(root, rel, true);
    if (!entry) return std::unexpected(entry.error());
    manifest.push_back(std::move(*entry));
  }
  // Sorting by path makes the text independent of directory listing order, so the same tree signs
  // to the same bytes.
  std::ranges::sort(manifest, {}, &ManifestEntry::path);
  return manifest;
}

std::string manifest_text(const Manifest& manifest) {
  Json files = Json::array();
  for (const auto& e : manifest) {
    Json j = {{"path", e.path}, {"type", kind_name(e.kind)}, {"mode", e.mode}};
    if (e.kind == EntryKind::File) {
      j["size"] = e.size;
      j["sha256"] = e.sha256;
    }
    if (e.kind == EntryKind::Link) j["target"] = e.target;
    files.push_back(std::move(j));
  }
  return Json{{"files", std::move(files)}}.dump();
}

std::optional<Manifest> parse_manifest(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto files = doc->find("files");
  if (files == doc->end() || !files->is_array()) return std::nullopt;
  static const std::regex kDigest("^[0-9a-f]{64}$");
  Manifest manifest;
  // Duplicate paths are refused because tree_matches compares its count of matches with the list's
  // size, which holds only when each path appears once.
  std::map<std::string, bool> seen;
  for (const auto& f : *files) {
    if (!f.is_object()) return std::nullopt;
    ManifestEntry e;
    auto path = f.find("path");
    auto type = f.find("type");
    auto mode = f.find("mode");
    if (path == f.end() || !path->is_string() || type == f.end() || !type->is_string() || mode == f.end() ||
        !mode->is_number_unsigned())
      return std::nullopt;
    e.path = path->get<std::string>();
    if (!safe_relative_path(e.path) || is_manifest_file(e.path) || seen.contains(e.path)) return std::nullopt;
    seen[e.path] = true;
    // Tested on the 64-bit value before narrowing, so a mode such as 2^32 + 0755 cannot wrap into
    // an allowed one.
    if (mode->get<std::uint64_t>() > 07777 || (mode->get<std::uint64_t>() & kSpecialModeBits)) return std::nullopt;
    e.mode = mode->get<std::uint32_t>();
    const std::string kind = type->get<std::string>();
    if (kind == "file") {
      e.kind = EntryKind::File;
      auto size = f.find("size");
      auto digest = f.find("sha256");
      if (size == f.end() || !size->is_number_unsigned() || digest == f.end() || !digest->is_string())
        return std::nullopt;
      e.size = size->get<std::uint64_t>();
      e.sha256 = digest->get<std::string>();
      if (!std::regex_match(e.sha256, kDigest)) return std::nullopt;
    } else if (kind == "link") {
      e.kind = EntryKind::Link;
      auto target = f.find("target");
      if (target == f.end() || !target->is_string() || !safe_link_target(target->get<std::string>()))
        return std::nullopt;
      e.target = target->get<std::string>();
    } else if (kind == "dir") {
      e.kind = EntryKind::Directory;
    } else {
      return std::nullopt;
    }
    manifest.push_back(std::move(e));
  }
  // The order in the text is not relied on; sorting restores the Manifest's order by path.
  std::ranges::sort(manifest, {}, &ManifestEntry::path);
  return manifest;
}

namespace {

// Hashes the files on a few threads at once: one SHA-256 stream runs at the
// speed of one core, and a release holds many files. One thread per core (a
// second thread on a core only adds switches), the largest files first so that
// no thread is left alone with a big one at the end, one read buffer per
// thread for all its files. The first mismatch stops every thread.
bool digests_match(const fs::path& root, std::vector<const ManifestEntry*> files) {
  // The vector is taken by value so that it can be reordered here.
  std::ranges::sort(files, std::ranges::greater{}, &ManifestEntry::size);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  auto work = [&] {
    std::vector<char> buffer(kFileBlockSize);
    // next hands out indexes: each thread takes the next unhashed file until the list ends or any
    // thread has cleared ok.
    for (std::size_t i = next++; i < files.size() && ok; i = next++) {
      auto digest = sha256_file_hex(root / files[i]->path, buffer);
      if (!digest || *digest != files[i]->sha256) ok = false;
    }
  };
  // The calling thread also works, so threads - 1 helpers start. For example, 10 files on 8
  // processors give 4 threads, 3 of them helpers. With no files this is 0, and work() returns at
  // once with ok still true.
  const std::size_t threads = std::min<std::size_t>({processors(), 4, files.size()});
  {
    // The braces make every jthread join before ok is read below.
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
  }
  return ok;
}

}  // namespace

bool tree_matches(const fs::path& root, const Manifest& manifest) {
  struct stat st {};
  // lstat, so a root that is itself a link to a directory is refused.
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto paths = walk(root);
  if (!paths) return false;
  std::map<std::string_view, const ManifestEntry*> listed;
  // The keys view the manifest's own strings, so the manifest must outlive this map.
  for (const auto& e : manifest) listed[e.path] = &e;
  std::size_t found = 0;
  std::vector<const ManifestEntry*> files;
  for (const auto& rel : *paths) {
    if (is_manifest_file(rel)) continue;
    auto it = listed.find(rel);
    // Any entry on disk that the list lacks fails the whole tree.
    if (it == listed.end()) return false;
    ++found;
    // Cheap facts first: a wrong size fails before any byte is hashed.
    auto quick = describe(root, rel, false);
    if (!quick) return false;
    const ManifestEntry& want = *it->second;
    if (quick->kind != want.kind || quick->mode != want.mode || quick->size != want.size ||
        quick->target != want.target)
      return false;
    if (want.kind == EntryKind::File) files.push_back(&want);
  }
  // Every disk path was found in the list. When the list's paths are unique, found == size
  // therefore means no listed entry is missing. Hashing comes last as the costliest check.
  return found == manifest.size() && digests_match(root, std::move(files));
}

}  // namespace vesk::update
