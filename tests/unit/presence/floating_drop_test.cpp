/*
 * Checks how read_dropped_files turns dropped paths into DroppedFile entries, each either read
 * into contents or marked with a skip reason, and how dropped_files_detail turns those entries
 * into the JSON list handed to the page. The fixture gives the test process its own scratch folder
 * under the temp directory. The outcome helper flattens each result to one string, so a whole case
 * compares at once. Cases cover special files, folders, looping and missing paths, the size and
 * count limits, blocked folders reached through links, and unreadable files.
 */
#include "presence/floating_drop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vesk::presence {
namespace {

namespace fs = std::filesystem;

class DroppedFilesTest : public ::testing::Test {
 protected:
  // The folder subfolder exists before each test because several cases drop it to get the folder
  // reason.
  DroppedFilesTest() { fs::create_directories(dir / "folder"); }
  // Removes the whole scratch tree, links and pipe included, so each test in this process starts
  // from an empty folder.
  ~DroppedFilesTest() override { fs::remove_all(dir); }
  std::string file(const std::string& name, std::size_t size, char fill = 'x') {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is returned; a size of 0 gives an empty file.
    std::ofstream(dir / name, std::ios::binary) << std::string(size, fill);
    return (dir / name).string();
  }
  // Named by process id, so separate test processes do not share a folder, while tests in one
  // process reuse it one after another.
  fs::path dir = fs::temp_directory_path() / ("dropped-" + std::to_string(::getpid()));
};

// What became of each dropped item, as "name:reason" or "name=contents".
std::vector<std::string> outcome(const std::vector<DroppedFile>& files) {
  std::vector<std::string> out;
  // An empty skipped word means the item was read, so an empty file shows as "empty.txt=" rather
  // than as a reason.
  for (const auto& f : files) out.push_back(f.skipped.empty() ? f.name + "=" + f.contents : f.name + ":" + f.skipped);
  return out;
}

TEST_F(DroppedFilesTest, EachItemLeftOutIsNamedWithItsReason) {
  // mkfifo returns 0 on success; without the pipe, the special case below would be testing a
  // missing file instead.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The two links point at each other and never resolve, which must come out as unreadable rather
  // than looping.
  fs::create_symlink(dir / "loop-a", dir / "loop-b");
  fs::create_symlink(dir / "loop-b", dir / "loop-a");
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> outcome;
  } cases[] = {
      {{(dir / "folder").string()}, {"folder:folder"}},
      {{(dir / "pipe").string()}, {"pipe:special"}},  // read, it would wait for a writer for ever
      {{"/dev/null"}, {"null:special"}},
      {{(dir / "loop-a").string()}, {"loop-a:unreadable"}},
      {{(dir / "missing.txt").string()}, {"missing.txt:unreadable"}},
      {{file("big.bin", kMaxDroppedBytes + 1)}, {"big.bin:too-large"}},
      {{file("a.txt", 3), (dir / "folder").string(), file("c.txt", 1), file("d.txt", 1), file("e.txt", 1),
        file("f.txt", 1)},
       {"a.txt=xxx", "folder:folder", "c.txt=x", "d.txt=x", "e.txt:too-many", "f.txt:too-many"}},
  };
  // Streaming the first path names the failing case in the assertion message.
  for (const auto& c : cases) EXPECT_EQ(outcome(read_dropped_files(c.paths)), c.outcome) << c.paths[0];
}

// The same path dropped a hundred times shows that duplicates are not merged. Entries stop after
// kMaxDroppedFiles + kMaxNamedExtras, the last still marked too-many, so the remaining copies go
// unnamed.
TEST_F(DroppedFilesTest, ItemsPastTheFourthAreNamedOnlyUpToALimit) {
  std::vector<std::string> paths(100, file("same.txt", 1));
  const auto files = read_dropped_files(paths);
  EXPECT_EQ(files.size(), kMaxDroppedFiles + kMaxNamedExtras);
  EXPECT_EQ(files.back().skipped, "too-many");
}

TEST_F(DroppedFilesTest, ALinkIsJudgedByWhereItLeads) {
  fs::create_directories(dir / "secret");
  std::ofstream(dir / "secret" / "key.pem") << "private";
  std::ofstream(dir / "folder" / "plan.txt") << "public";
  // The link's own name looks harmless; only its target lies in the blocked folder.
  fs::create_symlink(dir / "secret" / "key.pem", dir / "notes.txt");
  fs::create_symlink(dir / "secret", dir / "innocent");
  fs::create_symlink(dir / "folder" / "plan.txt", dir / "link-to-plan");
  const std::vector<std::string> blocked{(dir / "secret").string()};
  // A blocked item keeps the name it was dropped under, while a link that is read takes its
  // target's name, as plan.txt shows here.
  EXPECT_EQ(outcome(read_dropped_files({(dir / "notes.txt").string(), (dir / "innocent" / "key.pem").string(),
                                        (dir / "link-to-plan").string(), (dir / "secret" / "key.pem").string()},
                                       blocked)),
            (std::vector<std::string>{"notes.txt:blocked", "key.pem:blocked", "plan.txt=public", "key.pem:blocked"}));
  // Without blocked folders the link's target is read, under its own name.
  EXPECT_EQ(outcome(read_dropped_files({(dir / "notes.txt").string()})), std::vector<std::string>{"key.pem=private"});
}

TEST_F(DroppedFilesTest, TheLimitIsTenMiBInclusiveAndEmptyFilesCount) {
  const auto files = read_dropped_files(
      {file("exact.bin", kMaxDroppedBytes), file("over.bin", kMaxDroppedBytes + 1), file("empty.txt", 0)});
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, "exact.bin");
  // A file of exactly kMaxDroppedBytes is read whole; one byte more is refused.
  EXPECT_EQ(files[0].contents.size(), kMaxDroppedBytes);
  EXPECT_EQ(files[1].skipped, "too-large");
  EXPECT_EQ(files[2].name, "empty.txt");
  // An empty file is read, not skipped, so it still reaches the page.
  EXPECT_EQ(files[2].skipped, "");
}

TEST_F(DroppedFilesTest, AnUnreadableFileIsSkipped) {
  const auto locked = file("locked.txt", 4);
  fs::permissions(locked, fs::perms::none);
  // Root ignores permission bits, so when access() succeeds the unreadable reason cannot arise and
  // the test is skipped.
  if (::access(locked.c_str(), R_OK) == 0) GTEST_SKIP() << "running as root: every file is readable";
  EXPECT_EQ(outcome(read_dropped_files({locked})), std::vector<std::string>{"locked.txt:unreadable"});
}

TEST(DroppedFilesDetail, NamesTypesAndBase64InDropOrder) {
  // Entries are name, contents, skipped. The lookup receives the extension without its dot, such
  // as md; a nullopt answer, or no extension as with raw, leaves type empty.
  const auto detail = dropped_files_detail({{"notes.md", "hi\n", ""},
                                            {"pipe", "", "special"},
                                            {"raw", std::string("\0\xff", 2), ""},
                                            {"x.zzz", "", ""}},
                                           [](std::string_view ext) -> std::optional<std::string> {
                                             if (ext == "md") return "text/markdown";
                                             return std::nullopt;
                                           });
  // Skipped entries carry only name and skipped. Others carry name, type and base64 data, in drop
  // order; bytes such as NUL survive, and empty contents give empty data.
  EXPECT_EQ(detail, (Json{{{"name", "notes.md"}, {"type", "text/markdown"}, {"data", "aGkK"}},
                          {{"name", "pipe"}, {"skipped", "special"}},
                          {{"name", "raw"}, {"type", ""}, {"data", "AP8="}},
                          {{"name", "x.zzz"}, {"type", ""}, {"data", ""}}}));
}

}  // namespace
}  // namespace vesk::presence
