/*
 * Wraps OpenSSL's EVP digest context behind Sha256 so that no OpenSSL type appears in the header,
 * and hashes strings and whole files into lowercase hex.
 */
#include "update/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vesk::update {

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
  // Reinitializes the context for SHA-256. It is called at construction and after each finish, so
  // one hasher can be reused.
  void reset() { EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr); }
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) { ctx_->reset(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::add(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_->md.get(), data, size); }

std::string Sha256::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // len is set to the digest's own length, 32 for SHA-256, not to EVP_MAX_MD_SIZE.
  EVP_DigestFinal_ex(ctx_->md.get(), out, &len);
  ctx_->reset();
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High nibble first: the byte 0xAB gives "ab".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.add(bytes);
  return h.finish_hex();
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& file) {
  std::vector<char> buffer(kFileBlockSize);
  return sha256_file_hex(file, buffer);
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& file, std::span<char> buffer) {
  // Read, not mapped: faulting a mapping in costs more here than the copy it
  // saves, and a mapped file that shrinks under us would kill the process.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Because of O_NOFOLLOW, a link at this path fails to open, so a link's target is never hashed.
  if (fd < 0) return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 h;
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read cut short by a signal is retried rather than taken as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    // End of file. Short reads need no special case, since only the n bytes read are hashed.
    if (n == 0) break;
    h.add(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return h.finish_hex();
}

}  // namespace vesk::update
