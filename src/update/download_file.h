#pragma once
// Where a release archive arrives: written to disk as it comes, hashed on the
// fly, and refused the moment it grows past the size the feed announced, so
// memory stays flat and an endless body is never stored.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/sha256.h"

namespace vesk::update {

class DownloadFile {
 public:
  // Creates `path`, which must not exist yet.
  static Result<DownloadFile> create(const std::filesystem::path& path, std::uint64_t expected_size);
  DownloadFile(DownloadFile&&) noexcept;
  DownloadFile& operator=(DownloadFile&&) noexcept;
  ~DownloadFile();

  // false when the chunk would take the file past the expected size or
  // cannot be written; the file takes nothing more afterwards.
  bool append(std::string_view chunk);
  // true when exactly the expected size arrived and its digest is `sha256`.
  // Closes the file.
  bool complete(std::string_view sha256);

  std::uint64_t received() const { return received_; }
  bool refused() const { return refused_; }

 private:
  DownloadFile(int fd, std::uint64_t expected) : fd_(fd), expected_(expected) {}
  void close_file();

  int fd_ = -1;
  std::uint64_t expected_ = 0;
  std::uint64_t received_ = 0;
  bool refused_ = false;
  Sha256 hash_;
};

}  // namespace vesk::update
