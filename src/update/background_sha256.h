#pragma once
// SHA-256 of a byte stream, computed on a thread of its own: the thread that
// receives a download then only copies each block, and the digest is ready
// moments after the last byte. Bytes are gathered into blocks of kBlockSize;
// only full blocks (and the last, partial one) cross to the hashing thread, so
// it wakes once per block rather than once per network read. At most kBlocks
// blocks exist; when all wait for the thread, add() waits too, so memory stays
// flat however fast the bytes come.
//
// A sink, when given, gets every block in order on the same thread once it is
// hashed: DownloadFile writes the archive to disk there, which costs the
// receiving thread more than the hash does.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "update/sha256.h"

namespace vesk::update {

class BackgroundSha256 {
 public:
  static constexpr std::size_t kBlockSize = 256 * 1024;
  static constexpr std::size_t kBlocks = 4;

  // Takes each block after hashing it; false when it failed, after which it
  // gets nothing more.
  using Sink = std::function<bool(std::string_view)>;

  explicit BackgroundSha256(Sink sink = {}) : sink_(std::move(sink)) {}
  // Stops the thread and waits for it: nothing of this object runs afterwards.
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  void add(std::string_view bytes);
  // 64 lowercase hexadecimal digits of everything added; waits for the
  // thread to hash what it still holds. Starts over afterwards.
  std::string finish_hex();
  // The sink refused a block; seen a few blocks after it happened, and for
  // certain once finish_hex() returned.
  bool failed() const { return failed_; }

 private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
  };
  Block take_free_block();
  void hand_over(Block block);
  void hash_blocks();
  void consume(const Block& block);

  Sink sink_;
  std::atomic<bool> failed_{false};
  Sha256 hash_;           // touched by the thread only while blocks are pending
  Block current_;         // being filled by the caller
  std::size_t made_ = 0;  // blocks allocated so far, at most kBlocks

  std::mutex mutex_;
  std::condition_variable work_;      // a block is ready, or stop
  std::condition_variable returned_;  // a block came back
  std::deque<Block> ready_;           // for the thread, in order
  std::vector<Block> free_;
  std::size_t pending_ = 0;  // handed over, not yet hashed
  bool stop_ = false;
  std::jthread thread_;  // started with the first full block; last member
};

}  // namespace vesk::update
