#include "update/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vesk::update {

namespace {

// The whole block, or false: a full disk or another write error.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& path, std::uint64_t expected_size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::strerror(errno), errno, "errno");
  return DownloadFile(fd, expected_size);
}

DownloadFile::DownloadFile(int fd, std::uint64_t expected)
    : fd_(fd),
      expected_(expected),
      hash_(std::make_unique<BackgroundSha256>([fd](std::string_view block) { return write_all(fd, block); })) {}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      expected_(other.expected_),
      received_(other.received_),
      refused_(other.refused_),
      hash_(std::move(other.hash_)) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& other) noexcept {
  if (this != &other) {
    close_file();
    fd_ = std::exchange(other.fd_, -1);
    expected_ = other.expected_;
    received_ = other.received_;
    refused_ = other.refused_;
    hash_ = std::move(other.hash_);
  }
  return *this;
}

DownloadFile::~DownloadFile() { close_file(); }

void DownloadFile::close_file() {
  hash_.reset();  // its thread writes to fd_
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The file is no good: its hashing thread and blocks go now rather than when
// the updater drops the file.
void DownloadFile::refuse() {
  refused_ = true;
  close_file();
}

bool DownloadFile::append(std::string_view chunk) {
  if (refused_ || fd_ < 0) return false;
  if (chunk.size() > expected_ - received_ || hash_->failed()) {
    refuse();
    return false;
  }
  hash_->add(chunk);
  received_ += chunk.size();
  return true;
}

bool DownloadFile::complete(std::string_view sha256) {
  if (fd_ < 0 || refused_) return false;
  // Waits for the thread's last blocks, written and hashed.
  const std::string digest = hash_->finish_hex();
  const bool written = !hash_->failed();
  hash_.reset();
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return written && closed && received_ == expected_ && digest == sha256;
}

}  // namespace vesk::update
