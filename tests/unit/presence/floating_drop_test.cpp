#include "presence/floating_drop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vesk::presence {
namespace {

namespace fs = std::filesystem;

class DroppedFilesTest : public ::testing::Test {
 protected:
  DroppedFilesTest() { fs::create_directories(dir / "folder"); }
  ~DroppedFilesTest() override { fs::remove_all(dir); }
  std::string file(const std::string& name, std::size_t size, char fill = 'x') {
    std::ofstream(dir / name, std::ios::binary) << std::string(size, fill);
    return (dir / name).string();
  }
  fs::path dir = fs::temp_directory_path() / ("dropped-" + std::to_string(::getpid()));
};

TEST_F(DroppedFilesTest, OnlyTheFirstFourAreConsideredAndTheUnfitOnesSkipped) {
  const std::vector<std::string> paths{
      file("a.txt", 3), file("big.bin", 12 * 1024 * 1024), (dir / "folder").string(), (dir / "missing.txt").string(),
      file("e.txt", 1),  // fifth: never read, although three of the four were skipped
      file("f.txt", 1),
  };
  const auto files = read_dropped_files(paths);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "a.txt");
  EXPECT_EQ(files[0].contents, "xxx");
}

TEST_F(DroppedFilesTest, TheLimitIsTenMiBInclusiveAndEmptyFilesCount) {
  const auto files = read_dropped_files(
      {file("exact.bin", kMaxDroppedBytes), file("over.bin", kMaxDroppedBytes + 1), file("empty.txt", 0)});
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "exact.bin");
  EXPECT_EQ(files[0].contents.size(), kMaxDroppedBytes);
  EXPECT_EQ(files[1].name, "empty.txt");
}

TEST_F(DroppedFilesTest, AnUnreadableFileIsSkipped) {
  const auto locked = file("locked.txt", 4);
  fs::permissions(locked, fs::perms::none);
  if (::access(locked.c_str(), R_OK) == 0) GTEST_SKIP() << "running as root: every file is readable";
  EXPECT_TRUE(read_dropped_files({locked}).empty());
}

TEST(DroppedFilesDetail, NamesTypesAndBase64InDropOrder) {
  const auto detail = dropped_files_detail({{"notes.md", "hi\n"}, {"raw", std::string("\0\xff", 2)}, {"x.zzz", ""}},
                                           [](std::string_view ext) -> std::optional<std::string> {
                                             if (ext == "md") return "text/markdown";
                                             return std::nullopt;
                                           });
  EXPECT_EQ(detail, (Json{{{"name", "notes.md"}, {"type", "text/markdown"}, {"data", "aGkK"}},
                          {{"name", "raw"}, {"type", ""}, {"data", "AP8="}},
                          {{"name", "x.zzz"}, {"type", ""}, {"data", ""}}}));
}

}  // namespace
}  // namespace vesk::presence
