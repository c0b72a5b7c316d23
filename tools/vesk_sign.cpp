// vesk-sign: makes a signed release from a built bundle.
//
//   vesk-sign keygen SECRET_KEY_FILE
//       writes a new Ed25519 secret key (Base64) and prints its public key,
//       the value for -DVESK_UPDATE_PUBLIC_KEY=...
//   vesk-sign release SECRET_KEY_FILE BUNDLE_DIR URL ARCHIVE
//       signs BUNDLE_DIR in place (share/vesk/manifest.json and .sig), packs it
//       into ARCHIVE (tar, zstd) and prints the release feed entry for URL.
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "update/manifest.h"
#include "update/sha256.h"
#include "update/signing.h"

namespace fs = std::filesystem;
using namespace vesk;

namespace {

// Wrong arguments exit with 2, apart from the 1 used for failures.
int usage() {
  std::cerr << "usage: vesk-sign keygen SECRET_KEY_FILE\n"
               "       vesk-sign release SECRET_KEY_FILE BUNDLE_DIR URL ARCHIVE\n";
  return 2;
}

// Reads the whole file as raw bytes and strips trailing newlines, carriage returns and spaces, so
// a key file that ends in a newline still decodes. A file that cannot be read gives an empty
// string, which the caller's decoding or parsing then has to reject.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  return t;
}

// Writes a fresh libsodium key pair: the secret key in Base64 with a newline, replacing any
// existing file, and the public key in Base64 to standard output.
int keygen(const fs::path& out) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  {
    // The secret key is readable by its owner only.
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f << base64_encode(std::string_view(reinterpret_cast<char*>(sk), sizeof sk)) << "\n";
    if (!f) return std::cerr << "cannot write " << out << "\n", 1;
  }
  // Set after writing, replacing every permission bit with owner read and write only.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // Clears the secret key from the stack before the public key is printed.
  sodium_memzero(sk, sizeof sk);
  std::cout << base64_encode(std::string_view(reinterpret_cast<char*>(pk), sizeof pk)) << "\n";
  return 0;
}

// Deleters for unique_ptr, so the libarchive objects are freed on every early return.
struct ArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Writes one header built from the manifest entry and, for a regular file, streams its bytes from
// root/path. The header size comes from e.size. Links always get perm 0777 and carry their target.
// Returns false when the header or a data write fails, and the caller then prints
// archive_error_string.
bool add_entry(archive* a, const fs::path& root, const update::ManifestEntry& e) {
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), e.path.c_str());
  archive_entry_set_perm(entry.get(), e.kind == update::EntryKind::Link ? 0777 : e.mode);
  switch (e.kind) {
    case update::EntryKind::Directory: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
    case update::EntryKind::Link:
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_symlink(entry.get(), e.target.c_str());
      break;
    case update::EntryKind::File:
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.size));
      break;
  }
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return false;
  if (e.kind != update::EntryKind::File) return true;
  std::ifstream in(root / e.path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  // The last read hits end of file, but gcount still holds its partial chunk, which is written
  // before the loop ends. A 2.5 MiB file is read as 1 MiB, 1 MiB and then 0.5 MiB.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    auto n = in.gcount();
    if (n > 0 && archive_write_data(a, buffer.data(), static_cast<size_t>(n)) != n) return false;
  }
  return true;
}

// Checks the key and info.json, signs the bundle in place, scans it, packs the manifest and
// signature first and then every scanned entry, and finally hashes the archive for the feed entry.
// Each failure prints a message and returns 1.
int release(const fs::path& key_file, const fs::path& bundle, const std::string& url, const fs::path& out) {
  auto secret = update::decode_secret_key(read_text(key_file));
  if (!secret) return std::cerr << "not a secret key: " << key_file << "\n", 1;
  auto info = parse_json(read_text(bundle / "share/vesk/info.json"));
  if (!info || !info->is_object() || !(*info)["CFBundleVersion"].is_string())
    return std::cerr << "no share/vesk/info.json with CFBundleVersion in " << bundle << "\n", 1;
  // Signing comes before packing, so the manifest and signature files exist when the loop below
  // reads their sizes.
  if (auto signed_ = update::sign_bundle(bundle, *secret); !signed_)
    return std::cerr << signed_.error().message << "\n", 1;
  auto manifest = update::scan_bundle(bundle);
  if (!manifest) return std::cerr << manifest.error().message << "\n", 1;

  std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
  // A pax tar filtered through zstd, as the usage text describes.
  archive_write_set_format_pax_restricted(a.get());
  archive_write_add_filter_zstd(a.get());
  if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK)
    return std::cerr << archive_error_string(a.get()) << "\n", 1;
  // The signed list first, so a reader meets it before the files it lists.
  for (const char* p : {update::kManifestPath, update::kSignaturePath}) {
    // Mode 0644 with the size taken from disk; the two trailing fields are left empty.
    update::ManifestEntry e{p, update::EntryKind::File, 0644, fs::file_size(bundle / p), {}, {}};
    if (!add_entry(a.get(), bundle, e)) return std::cerr << archive_error_string(a.get()) << "\n", 1;
  }
  for (const auto& e : *manifest) {
    if (!add_entry(a.get(), bundle, e)) return std::cerr << archive_error_string(a.get()) << "\n", 1;
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return std::cerr << archive_error_string(a.get()) << "\n", 1;

  // The hash is taken only after archive_write_close, once every compressed byte is in the file.
  auto digest = update::sha256_file_hex(out);
  if (!digest) return std::cerr << "cannot read " << out << "\n", 1;
  const std::string build_text = (*info)["CFBundleVersion"].get<std::string>();
  // version falls back to "" when CFBundleShortVersionString is missing. build is the
  // CFBundleVersion string read as an integer, so "412" gives 412.
  Json entry = {{"version", info->value("CFBundleShortVersionString", "")},
                {"build", std::stoll(build_text)},
                {"url", url},
                {"size", fs::file_size(out)},
                {"sha256", *digest}};
  std::cout << entry.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init must succeed before any libsodium call; it returns a negative value on failure.
  if (sodium_init() < 0) return 1;
  // args leaves out the program name, and each command needs its exact argument count, or usage is
  // printed.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
  if (args.size() == 5 && args[0] == "release") return release(args[1], args[2], args[3], args[4]);
  return usage();
}
