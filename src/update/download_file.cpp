#include "update/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vesk::update {

Result<DownloadFile> DownloadFile::create(const std::filesystem::path& path, std::uint64_t expected_size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::strerror(errno), errno, "errno");
  return DownloadFile(fd, expected_size);
}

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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The file is no good: closed, and its hashing thread and blocks let go now
// rather than when the updater drops the file.
void DownloadFile::refuse() {
  refused_ = true;
  close_file();
  hash_.reset();
}

bool DownloadFile::append(std::string_view chunk) {
  if (refused_ || fd_ < 0) return false;
  if (chunk.size() > expected_ - received_) {
    refuse();
    return false;
  }
  hash_->add(chunk);
  received_ += chunk.size();
  while (!chunk.empty()) {
    ssize_t n = ::write(fd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk or another write error: the file is no good.
      refuse();
      return false;
    }
    chunk.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool DownloadFile::complete(std::string_view sha256) {
  if (fd_ < 0 || refused_) return false;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  const bool good = closed && received_ == expected_ && hash_->finish_hex() == sha256;
  hash_.reset();
  return good;
}

}  // namespace vesk::update
