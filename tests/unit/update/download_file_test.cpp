// The release archive's file: what arrives is written in order and hashed,
// the announced size is a hard limit, and a failed write is never reported as
// a good download.
#include "update/download_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <utility>

#include "temp_dir.h"
#include "update/background_sha256.h"
#include "update/sha256.h"

namespace vesk::update {
namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Bytes that differ from chunk to chunk, so a reordered or dropped chunk shows.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7919 + i / 4096) & 0xff);
  return out;
}

TEST(DownloadFileTest, ManyChunksArriveWholeAndInOrder) {
  testing::TempDir dir;
  const std::string body = pattern((8 << 20) + 12345);
  auto file = DownloadFile::create(dir.path() / "a", body.size());
  ASSERT_TRUE(file);
  for (std::size_t at = 0; at < body.size(); at += 65536)
    ASSERT_TRUE(file->append(std::string_view(body).substr(at, 65536)));
  EXPECT_EQ(file->received(), body.size());
  EXPECT_TRUE(file->complete(sha256_hex(body)));
  EXPECT_EQ(read_all(dir.path() / "a"), body);
}

TEST(DownloadFileTest, SizeAndDigestRules) {
  struct Case {
    const char* name;
    std::string body;      // what arrives
    std::size_t expected;  // what the feed announced
    bool digest_of_body;   // else the digest of other bytes
    bool appended;
    bool completes;
  };
  const std::string body = pattern(1000);
  const Case cases[] = {
      {"exact", body, 1000, true, true, true},
      {"wrong digest", body, 1000, false, true, false},
      {"one byte short", body.substr(0, 999), 1000, true, true, false},
      {"one byte long", body + "x", 1000, true, false, false},
      {"empty", "", 0, true, true, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto file = DownloadFile::create(dir.path() / "a", c.expected);
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->append(c.body), c.appended) << c.name;
    EXPECT_EQ(file->refused(), !c.appended) << c.name;
    EXPECT_EQ(file->complete(c.digest_of_body ? sha256_hex(c.body) : sha256_hex("other")), c.completes) << c.name;
  }
}

TEST(DownloadFileTest, AnExistingFileIsNeverReused) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "a", "old");
  EXPECT_FALSE(DownloadFile::create(dir.path() / "a", 3));
  EXPECT_EQ(read_all(dir.path() / "a"), "old");
}

// A disk that fills up: the process may write at most 1 MB per file.
class SmallFileLimit {
 public:
  SmallFileLimit() {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // writes past the limit fail with EFBIG instead
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallFileLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(DownloadFileTest, AWriteThatFailsFailsTheDownload) {
  testing::TempDir dir;
  const std::string body = pattern(4 << 20);
  SmallFileLimit limit;
  auto file = DownloadFile::create(dir.path() / "a", body.size());
  ASSERT_TRUE(file);
  bool refused = false;
  for (std::size_t at = 0; at < body.size() && !refused; at += 65536)
    refused = !file->append(std::string_view(body).substr(at, 65536));
  EXPECT_TRUE(refused);
  EXPECT_TRUE(file->refused());
  // Nothing more is taken, and the download is not good.
  EXPECT_FALSE(file->append("x"));
  EXPECT_FALSE(file->complete(sha256_hex(body)));
}

// Writes run on the hashing thread: one that fails in the very last bytes,
// after every append was taken, still fails the download.
TEST(DownloadFileTest, AWriteThatFailsAtTheEndFailsTheDownload) {
  testing::TempDir dir;
  const std::string body = pattern((1 << 20) + 1000);
  SmallFileLimit limit;
  auto file = DownloadFile::create(dir.path() / "a", body.size());
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->append(body));
  EXPECT_EQ(file->received(), body.size());
  EXPECT_FALSE(file->complete(sha256_hex(body)));
}

// The threads this process has now.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The digest on the hashing thread equals the plain one however the bytes are
// cut: around the block edges, in many small pieces, and in one piece larger
// than all the blocks together (the caller then waits for the thread).
TEST(BackgroundSha256Test, SameDigestHoweverTheBytesAreCut) {
  constexpr std::size_t kBlock = BackgroundSha256::kBlockSize;
  const std::size_t beyond_pool = (BackgroundSha256::kBlocks + 6) * kBlock + 17;
  struct Case {
    std::size_t size;
    std::size_t piece;  // bytes per add()
  };
  const Case cases[] = {{0, 1},
                        {1, 1},
                        {kBlock - 1, 4096},
                        {kBlock, kBlock},
                        {kBlock + 1, kBlock},
                        {kBlock + 1, 1000},
                        {beyond_pool, 7919},
                        {beyond_pool, beyond_pool}};
  for (const auto& c : cases) {
    const std::string body = pattern(c.size);
    BackgroundSha256 h;
    for (std::size_t at = 0; at < body.size(); at += c.piece) h.add(std::string_view(body).substr(at, c.piece));
    EXPECT_EQ(h.finish_hex(), sha256_hex(body)) << c.size << " bytes in pieces of " << c.piece;
  }
}

TEST(BackgroundSha256Test, StartsOverAfterEachDigest) {
  const std::string first = pattern(3 * BackgroundSha256::kBlockSize + 5), second = pattern(1000);
  BackgroundSha256 h;
  h.add(first);
  EXPECT_EQ(h.finish_hex(), sha256_hex(first));
  h.add(second);
  EXPECT_EQ(h.finish_hex(), sha256_hex(second));
}

// A download dropped halfway (refused, cancelled, the app quitting) takes its
// hashing thread with it at once, whatever the thread still held.
TEST(DownloadFileTest, TheHashingThreadEndsWithTheFile) {
  testing::TempDir dir;
  const std::size_t before = thread_count();
  const std::string body = pattern(16 << 20);
  {
    auto file = DownloadFile::create(dir.path() / "a", body.size());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append(std::string_view(body).substr(0, body.size() / 2)));
    EXPECT_EQ(thread_count(), before + 1);
  }
  EXPECT_EQ(thread_count(), before);
  {
    // Refused for its size: the thread goes at once.
    auto file = DownloadFile::create(dir.path() / "b", 1 << 20);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append(std::string_view(body).substr(0, 1 << 20)));
    EXPECT_EQ(thread_count(), before + 1);
    EXPECT_FALSE(file->append("x"));
    EXPECT_EQ(thread_count(), before);
    EXPECT_FALSE(file->complete(sha256_hex(body.substr(0, 1 << 20))));
  }
  EXPECT_EQ(thread_count(), before);
}

// The updater keeps its file in an optional: a move halfway keeps one digest
// of the whole body.
TEST(DownloadFileTest, AMoveHalfwayKeepsTheDigest) {
  testing::TempDir dir;
  const std::string body = pattern((4 << 20) + 333);
  auto file = DownloadFile::create(dir.path() / "a", body.size());
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->append(std::string_view(body).substr(0, body.size() / 2)));
  DownloadFile moved = std::move(*file);
  EXPECT_FALSE(file->append("x"));
  ASSERT_TRUE(moved.append(std::string_view(body).substr(body.size() / 2)));
  EXPECT_TRUE(moved.complete(sha256_hex(body)));
  EXPECT_EQ(read_all(dir.path() / "a"), body);
}

}  // namespace
}  // namespace vesk::update
