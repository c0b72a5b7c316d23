// Files and blocked folders, on real folders and symbolic links in a
// temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "computer/apps_paths.h"
#include "harness.h"

namespace vesk::computer {
namespace {
namespace fs = std::filesystem;

// Every test runs on a real tree under root. The tree holds a blocked folder, a sibling whose name
// extends the blocked name, links into the blocked folder (absolute, relative, and one naming the
// folder itself) and a pair of links that point at each other.
class OpenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-open-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed and
    // then read back.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The temporary folder itself may sit behind a link (/tmp on some systems).
    root = fs::canonical(pattern).string();
    fs::create_directories(root + "/home/secret/inner");
    fs::create_directories(root + "/home/secret-2");
    fs::create_directories(root + "/home/docs");
    write(root + "/home/secret/inner/plan.txt");
    write(root + "/home/secret-2/list.txt");
    write(root + "/home/docs/note.txt");
    fs::create_symlink(root + "/home/secret", root + "/home/docs/shortcut");          // absolute, into it
    fs::create_symlink("../secret/inner/plan.txt", root + "/home/docs/plan-link");     // relative, to a file in it
    fs::create_symlink(root + "/home/secret", root + "/secret-alias");                 // a name for the folder
    fs::create_symlink("note.txt", root + "/home/docs/note-link");                     // harmless
    // loop-a and loop-b name each other, so resolving either never reaches a real file.
    // MissingFilesAndFailures expects this loop to read as a missing file.
    fs::create_symlink("loop-b", root + "/home/docs/loop-a");
    fs::create_symlink("loop-a", root + "/home/docs/loop-b");
    // Only the real folder is blocked. The shortcut, plan-link and secret-alias reach it only once
    // resolved.
    h.ctx.settings.blocked_folders = {root + "/home/secret"};
  }
  void TearDown() override { fs::remove_all(root); }

  static void write(const std::string& path) { std::ofstream(path) << "x"; }

  std::string root;
  Harness h;
};

// Each target is resolved before the block check, so ".", "..", doubled slashes and links all
// collapse onto root/home/secret. A missing tail under that folder is still refused, because
// resolving keeps the tail below the resolved prefix.
TEST_F(OpenFile, NothingInsideABlockedFolderIsOpenedWhateverTheDetour) {
  const std::vector<std::string> detours = {
      "/home/secret",
      "/home/secret/",
      "/home/secret/inner/plan.txt",
      "/home/secret/./inner//plan.txt",
      "/home/docs/../secret/inner/plan.txt",
      "/home/docs/../secret/missing.txt",          // blocked even when nothing is there
      "/home/docs/nowhere/../../secret/inner",
      "/home/docs/shortcut/inner/plan.txt",        // an absolute link into it
      "/home/docs/shortcut",
      "/home/docs/plan-link",                      // a relative link to a file inside
      "/home/docs/shortcut/missing/deeper.txt",
      "/secret-alias/inner/plan.txt",
  };
  for (const auto& detour : detours) {
    h.apps.opened_files.clear();
    auto out = h.open_target(root + detour);
    // The refusal comes before any open, so opened_files must stay empty after every detour.
    EXPECT_EQ(out.text, failure_text("The person blocked this folder for their assistant.")) << detour;
    EXPECT_TRUE(h.apps.opened_files.empty()) << detour;
  }
}

TEST_F(OpenFile, BlockedFolderWrittenAnyWayBlocksTheSameFolder) {
  const std::vector<std::string> spellings = {
      root + "/home/secret/",                 // trailing slash
      root + "/home/docs/../secret",          // a detour
      root + "/secret-alias",                 // itself a link
      root + "/home/docs/shortcut/.",
  };
  for (const auto& folder : spellings) {
    // The blocked entry is resolved too, so any spelling of the folder matches. The unrelated
    // first entry shows that every entry is tried, not just the first.
    h.ctx.settings.blocked_folders = {root + "/elsewhere", folder};
    EXPECT_EQ(h.open_target(root + "/home/secret/inner/plan.txt").text,
              failure_text("The person blocked this folder for their assistant."))
        << folder;
  }
  // "/" contains every absolute path, so even the harmless note is refused.
  h.ctx.settings.blocked_folders = {"/"};
  EXPECT_FALSE(h.open_target(root + "/home/docs/note.txt").ok);
  EXPECT_TRUE(h.apps.opened_files.empty());
}

TEST_F(OpenFile, OpensTheResolvedPathOutsideBlockedFolders) {
  struct Case {
    std::string target;
    std::string opened;
  };
  const std::vector<Case> cases = {
      {"/home/docs/note.txt", "/home/docs/note.txt"},
      {"/home/docs/note-link", "/home/docs/note.txt"},
      {"/home/secret/../docs/./note.txt", "/home/docs/note.txt"},
      // A sibling whose name merely begins with the blocked folder's name.
      {"/home/secret-2/list.txt", "/home/secret-2/list.txt"},
      {"/home/docs/", "/home/docs"},
  };
  for (const auto& c : cases) {
    h.apps.opened_files.clear();
    // Outer blanks and the newline are trimmed before resolving. The reply and opened_files both
    // carry the resolved path, with any link followed and any trailing slash dropped.
    auto out = h.open_target("  " + root + c.target + "\n");
    EXPECT_TRUE(out.ok) << c.target << ": " << out.text;
    EXPECT_EQ(Json::parse(out.text), (Json{{"ok", true}, {"opened", root + c.opened}})) << c.target;
    EXPECT_EQ(h.apps.opened_files, std::vector<std::string>{root + c.opened}) << c.target;
  }
}

TEST_F(OpenFile, MissingFilesAndFailures) {
  // An absent file, an endless link loop, a path through a regular file and a path with an
  // embedded NUL all give the same "no file" text. The 20-byte string keeps the NUL after the 19
  // characters of the path.
  for (const std::string& missing : std::vector<std::string>{"/home/docs/absent.txt", "/home/docs/loop-a",
                                                            "/home/docs/note.txt/inside",
                                                            std::string("/home/docs/note.txt\0", 20)}) {
    EXPECT_EQ(h.open_target(root + missing).text, failure_text("No file exists at that path.")) << missing;
  }
  EXPECT_TRUE(h.apps.opened_files.empty());

  // open_succeeds set to false makes the open itself fail after the path checks have passed, which
  // gives a third, distinct text.
  h.apps.open_succeeds = false;
  EXPECT_EQ(h.open_target(root + "/home/docs/note.txt").text, failure_text("The file could not be opened."));
}

TEST_F(OpenFile, ResolvingKeepsTheMissingTailAndResumesAboveIt) {
  // The missing tail a/b is appended unchanged to the resolved link target, and ".." above the
  // root stays at "/".
  EXPECT_EQ(resolve_path(root + "/home/docs/shortcut/a/b"), root + "/home/secret/a/b");
  EXPECT_EQ(resolve_path("/../.."), "/");
  // A trailing slash after a link to a file still resolves to that file.
  EXPECT_EQ(resolve_path(root + "/home/docs/note-link/"), root + "/home/docs/note.txt");
  // A link whose target climbs out of a missing folder into another link.
  fs::create_symlink("ghost/../shortcut", root + "/home/docs/tricky");
  EXPECT_EQ(resolve_path(root + "/home/docs/tricky/inner"), root + "/home/secret/inner");
  EXPECT_EQ(h.open_target(root + "/home/docs/tricky/inner/plan.txt").text,
            failure_text("The person blocked this folder for their assistant."));
}

// Containment is decided by whole path components. secret-2 is not inside secret, a parent is not
// inside its child, and relative or empty blocked entries match nothing.
TEST_F(OpenFile, BlockedFolderCheckNeedsWholeComponents) {
  EXPECT_TRUE(inside_blocked_folder(root + "/home/secret", {root + "/home/secret"}));
  EXPECT_FALSE(inside_blocked_folder(root + "/home/secret-2", {root + "/home/secret"}));
  EXPECT_FALSE(inside_blocked_folder(root + "/home", {root + "/home/secret"}));
  EXPECT_FALSE(inside_blocked_folder(root + "/home/secret", {"relative/secret", ""}));
}

}  // namespace
}  // namespace vesk::computer
