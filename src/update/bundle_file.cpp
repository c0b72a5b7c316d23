#include "update/bundle_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "update/manifest.h"

namespace vesk::update {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

Error errno_error(std::string_view what) {
  const int code = errno;
  return Error{std::string(what) + ": " + std::strerror(code), code, "errno"};
}

}  // namespace

Result<std::string> read_bundle_file(const std::filesystem::path& root, std::string_view relative,
                                     std::size_t max_bytes) {
  if (!safe_relative_path(relative)) return fail("not a path inside the bundle: " + std::string(relative));
  // The root is the caller's own folder; everything below it is the bundle's.
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(errno_error(root.string()));
  std::string_view rest = relative;
  for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos; rest.remove_prefix(slash + 1)) {
    const std::string part(rest.substr(0, slash));
    Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(errno_error(std::string(relative)));
    dir = std::move(next);
  }
  // Non-blocking: a FIFO put there must not hold the reader until a writer
  // comes; it is refused below as not a regular file.
  const std::string name(rest);
  Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file) return std::unexpected(errno_error(std::string(relative)));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(errno_error(std::string(relative)));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file: " + std::string(relative));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail("too large: " + std::string(relative));
  // The size is read again as the bytes come: a file that grows meanwhile is
  // still cut at the limit.
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      if (out.size() > max_bytes) return fail("too large: " + std::string(relative));
      out.resize(std::min(out.size() + 4096, max_bytes + 1));
    }
    const ssize_t n = ::read(file.get(), out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_error(std::string(relative)));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > max_bytes) return fail("too large: " + std::string(relative));
  out.resize(have);
  return out;
}

}  // namespace vesk::update
