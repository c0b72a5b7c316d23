/*
 * Passes bytes from the caller, who fills blocks, to one worker thread that hashes each block and
 * feeds it to the sink, with every handover made under mutex_. add fills current_, hand_over
 * queues full blocks in ready_, hash_blocks puts them back in free_, and finish_hex waits for
 * pending_ to reach zero before it hashes the partial block itself.
 */
#include "update/background_sha256.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vesk::update {

BackgroundSha256::~BackgroundSha256() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable()) thread_.join();
}

BackgroundSha256::Block BackgroundSha256::take_free_block() {
  std::unique_lock lock(mutex_);
  // Blocks are allocated lazily: with kBlocks of 4, the first four calls allocate and the fifth
  // waits until the thread gives one back.
  if (free_.empty() && made_ < kBlocks) {
    ++made_;
    return Block{std::make_unique_for_overwrite<char[]>(kBlockSize), 0};
  }
  returned_.wait(lock, [&] { return !free_.empty(); });
  Block block = std::move(free_.back());
  free_.pop_back();
  block.size = 0;
  return block;
}

void BackgroundSha256::hand_over(Block block) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(block));
    ++pending_;
  }
  // The thread starts with the first full block, so a stream shorter than kBlockSize is hashed
  // entirely inside finish_hex on the caller's thread.
  if (!thread_.joinable()) thread_ = std::jthread([this] { hash_blocks(); });
  work_.notify_one();
}

void BackgroundSha256::hash_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !ready_.empty(); });
    // Stopping drops what is left: nobody will ask for this digest.
    if (stop_) return;
    Block block = std::move(ready_.front());
    ready_.pop_front();
    // The lock is released during hashing so that add can keep filling and queuing blocks at the
    // same time.
    lock.unlock();
    consume(block);
    lock.lock();
    free_.push_back(std::move(block));
    // pending_ drops only after consume has finished, so finish_hex never takes over hash_ while
    // this thread still uses it.
    --pending_;
    returned_.notify_one();
  }
}

void BackgroundSha256::consume(const Block& block) {
  hash_.add(block.data.get(), block.size);
  if (sink_ && !failed_ && !sink_(std::string_view(block.data.get(), block.size))) failed_ = true;
}

void BackgroundSha256::add(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!current_.data) current_ = take_free_block();
    // With 256 KiB blocks, adding 300 KiB to an empty block copies 262144 bytes, hands that block
    // over, and copies the remaining 45056 into a new one.
    const std::size_t n = std::min(bytes.size(), kBlockSize - current_.size);
    std::memcpy(current_.data.get() + current_.size, bytes.data(), n);
    current_.size += n;
    bytes.remove_prefix(n);
    if (current_.size == kBlockSize) hand_over(std::exchange(current_, Block{}));
  }
}

std::string BackgroundSha256::finish_hex() {
  {
    std::unique_lock lock(mutex_);
    returned_.wait(lock, [&] { return pending_ == 0; });
  }
  // The thread is idle now and the lock ordered its work before what follows;
  // the partial last block is taken here, it is short.
  if (current_.data) {
    consume(current_);
    std::lock_guard lock(mutex_);
    free_.push_back(std::exchange(current_, Block{}));
  }
  return hash_.finish_hex();
}

}  // namespace vesk::update
