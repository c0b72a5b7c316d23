/*
 * Tests exporting a page-supplied document to a file the person picks. export_document() checks
 * the request and the requesting view, then opens a save dialog on that view's window, suggesting
 * the last path component of the name. The chosen path is written off the loop, and the result is
 * reported by a script run in the requesting view only. Each test gets its own temporary folder,
 * and settle() must follow the dialog answer so the write and then the reply can run. result()
 * builds the exact expected script, so its key order and quoting must match.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "presence_fixture.h"

namespace vesk::presence {
namespace {

namespace fs = std::filesystem;

class ExportTest : public PresenceTest {
 protected:
  // The folder is named by process id and test name so no two tests or test processes share it;
  // leftovers from an earlier run are removed first.
  ExportTest() {
    dir = fs::temp_directory_path() / ("vesk-export-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~ExportTest() override { fs::remove_all(dir); }

  void post(bridge::Request request, platform::WebView* from) { presence->export_document(request, from); }
  // Lets the write finish and its result reach the loop.
  void settle() {
    // The write runs on the executor, so waiting for it first ensures the reply is queued before
    // the loop delivers it.
    executor.wait_idle();
    host.loop_.run_until_idle();
  }
  static std::string read(const fs::path& p) {
    // Binary mode keeps CR LF and NUL bytes as they are, for an exact comparison.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // `name` is the written file's name, present only after a successful write.
  static std::string result(const char* id, bool success, bool cancelled, const char* name = nullptr) {
    // Keys appear in sorted order (cancelled, id, name, success), and the name key is left out
    // entirely rather than left empty.
    return std::string("window.dispatchEvent(new CustomEvent('vesk-export-result', {detail:{\"cancelled\":") +
           (cancelled ? "true" : "false") + ",\"id\":\"" + id + "\"," +
           (name ? std::string("\"name\":\"") + name + "\"," : std::string()) +
           "\"success\":" + (success ? "true" : "false") + "}}))";
  }

  fs::path dir;
};

TEST_F(ExportTest, ConfirmedExportWritesTheExactBytesAndReportsSuccess) {
  using namespace std::string_literals;
  // The s literal keeps the embedded NUL and the bytes after it, while CR LF and the multibyte
  // characters show that nothing is translated.
  const std::string content = "line one\r\nzwei \xE2\x80\x94 \xF0\x9F\x98\x80\n\0tail"s;
  post({{"id", "e1"}, {"name", "../notes/Plan.md"}, {"content", content}}, &host.settings_view);
  ASSERT_TRUE(save_dialog.pending);
  // The dialog is attached to the window that holds the requesting view.
  EXPECT_EQ(save_dialog.asked_on, &host.settings_window);
  // Only the last component of ../notes/Plan.md is suggested.
  EXPECT_EQ(save_dialog.suggested, std::vector<std::string>{"Plan.md"});
  // The person renames the file in the dialog: the page hears the name chosen.
  save_dialog.answer(dir / "My plan.md");
  settle();
  EXPECT_EQ(read(dir / "My plan.md"), content);
  EXPECT_EQ(host.settings_view.scripts, std::vector<std::string>{result("e1", true, false, "My plan.md")});
  // Only the requesting view hears the result.
  EXPECT_TRUE(host.workspace.scripts.empty());
}

TEST_F(ExportTest, CancelledExportReportsCancelled) {
  post({{"id", "e2"}, {"name", "a.txt"}, {"content", "x"}}, &host.workspace);
  // No path from the dialog means cancelled: success false, cancelled true and no name.
  save_dialog.answer(std::nullopt);
  settle();
  EXPECT_EQ(host.workspace.scripts, std::vector<std::string>{result("e2", false, true)});
}

TEST_F(ExportTest, FailedWriteReportsNeitherSuccessNorCancelAndLeavesNoFile) {
  // A folder stands where the file should go: the write cannot replace it.
  fs::create_directories(dir / "taken" / "inside");
  post({{"id", "e3"}, {"name", "a.txt"}, {"content", "x"}}, &host.workspace);
  // The chosen path is the existing folder itself, so the write must fail.
  save_dialog.answer(dir / "taken");
  settle();
  EXPECT_EQ(host.workspace.scripts, std::vector<std::string>{result("e3", false, false)});
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  // No temporary file is left behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ExportTest, AnExistingFileIsReplacedWhole) {
  { std::ofstream(dir / "a.txt") << "an older and much longer content"; }
  post({{"id", "e4"}, {"name", "a.txt"}, {"content", "new"}}, &host.quick);
  save_dialog.answer(dir / "a.txt");
  settle();
  EXPECT_EQ(read(dir / "a.txt"), "new");
  EXPECT_EQ(host.quick.scripts, std::vector<std::string>{result("e4", true, false, "a.txt")});
}

TEST_F(ExportTest, RequestsThatDoNotQualifyAskNothing) {
  // A missing id, name or content each stops the request before any dialog.
  post({{"name", "a.txt"}, {"content", "x"}}, &host.workspace);
  post({{"id", "1"}, {"content", "x"}}, &host.workspace);
  post({{"id", "1"}, {"name", "a.txt"}}, &host.workspace);
  // 20,000,001 bytes is one over the size the last post shows is still accepted.
  post({{"id", "1"}, {"name", "a.txt"}, {"content", std::string(20'000'001, 'x')}}, &host.workspace);
  // A name containing a NUL byte is refused.
  post({{"id", "1"}, {"name", std::string("a.pdf\0.sh", 9)}, {"content", "x"}}, &host.workspace);
  testing::FakeWebView stray;  // in no window
  // A view in no window and a null view are both refused.
  post({{"id", "1"}, {"name", "a.txt"}, {"content", "x"}}, &stray);
  post({{"id", "1"}, {"name", "a.txt"}, {"content", "x"}}, nullptr);
  EXPECT_TRUE(save_dialog.suggested.empty());

  // Exactly 20,000,000 bytes opens the dialog, so the limit is inclusive.
  post({{"id", "1"}, {"name", "a.txt"}, {"content", std::string(20'000'000, 'x')}}, &host.workspace);
  EXPECT_EQ(save_dialog.suggested.size(), 1u);
}

TEST_F(ExportTest, APageGoneBeforeTheAnswerGetsNoEvent) {
  post({{"id", "e5"}, {"name", "a.txt"}, {"content", "x"}}, &host.settings_view);
  // Clearing the host's settings view stands for the page going away while the dialog is open.
  host.views.settings = nullptr;
  save_dialog.answer(dir / "a.txt");
  settle();
  // The write still happens; only the reply is skipped.
  EXPECT_EQ(read(dir / "a.txt"), "x");
  EXPECT_TRUE(host.settings_view.scripts.empty());
}

TEST(LastPathComponent, ReadsTheNameAsAPath) {
  struct Case {
    const char* name;
    const char* last;
  } cases[] = {{"a.txt", "a.txt"},
               {"dir/a.txt", "a.txt"},
               {"/abs/dir/a.txt", "a.txt"},
               {"dir/sub/", "sub"},
               {"../../etc/passwd", "passwd"},
               {"/", "/"},
               {"", ""},
               {"a//", "a"}};
  // Trailing slashes are ignored (dir/sub/ gives sub, a// gives a), while / and the empty string
  // come back unchanged.
  for (const auto& c : cases) EXPECT_EQ(last_path_component(c.name), c.last) << c.name;
}

}  // namespace
}  // namespace vesk::presence
