#pragma once
// Where a release archive arrives: hashed and written to disk as it comes, both
// on a thread of its own (the receiving thread only copies each block), and
// refused the moment it grows past the size the feed announced, so
// memory stays flat and an endless body is never stored.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/background_sha256.h"

namespace vesk::update {

class DownloadFile {
 public:
  // Creates `path`, which must not exist yet.
  static Result<DownloadFile> create(const std::filesystem::path& path, std::uint64_t expected_size);
  DownloadFile(DownloadFile&&) noexcept;
  DownloadFile& operator=(DownloadFile&&) noexcept;
  ~DownloadFile();

  // false when the chunk would take the file past the expected size (at
  // once) or when a write failed (a few blocks later, as writes run on the
  // hashing thread); the file takes nothing more afterwards.
  bool append(std::string_view chunk);
  // true when exactly the expected size arrived and its digest is `sha256`.
  // Closes the file.
  bool complete(std::string_view sha256);

  std::uint64_t received() const { return received_; }
  bool refused() const { return refused_; }

 private:
  DownloadFile(int fd, std::uint64_t expected);
  void close_file();
  void refuse();

  int fd_ = -1;
  std::uint64_t expected_ = 0;
  std::uint64_t received_ = 0;
  bool refused_ = false;
  // Owned through a pointer so that a move leaves the thread where it is; it
  // writes to fd_, so it always stops before fd_ closes.
  std::unique_ptr<BackgroundSha256> hash_;
};

}  // namespace vesk::update
