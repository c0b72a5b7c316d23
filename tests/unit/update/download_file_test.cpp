// The release archive's file: what arrives is written in order and hashed,
// the announced size is a hard limit, and a failed write is never reported as
// a good download.
#include "update/download_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "temp_dir.h"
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

}  // namespace
}  // namespace vesk::update
