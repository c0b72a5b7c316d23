#pragma once
// SHA-256 through OpenSSL, which uses the processor's SHA instructions where
// it has them: the download and the manifest check hash every byte of a
// release, so this is the speed of verification.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk::update {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void add(const void* data, std::size_t size);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // The raw 32 bytes; the hasher starts over afterwards.
  std::string finish();
  // 64 lowercase hexadecimal digits; the hasher starts over afterwards.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

std::string to_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
// The digest of a file's contents, read in large blocks; nullopt when it
// cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& file);
// The same through the caller's buffer, for one that hashes many files: no
// allocation per file. 128 KiB stays in the processor's cache between the
// read's copy and the hash (no slower here than 1 MiB).
std::optional<std::string> sha256_file_hex(const std::filesystem::path& file, std::span<char> buffer);
inline constexpr std::size_t kFileBlockSize = 128 * 1024;

}  // namespace vesk::update
