/*
 * Runs the shell install script for real on temporary folders: it waits for a process to end,
 * clears a leftover old copy, swaps the staged copy in, puts the old bundle back when the swap
 * fails, and may start the new program. run_script hands it a process that has already ended, so
 * the wait returns at once.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "unit/update/temp_dir.h"
#include "update/install_script.h"
#include "update/installable.h"

using namespace vesk;
using namespace vesk::testing;
namespace fs = std::filesystem;

namespace {

// Runs the install command for a process that has already ended; returns
// the script's exit status.
int run_script(const fs::path& bundle, const fs::path& staged, bool relaunch) {
  // Forking a child that exits at once and reaping it gives a pid that no longer names a live
  // process.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // As the expected argv shows, sh gets "vesk-update" as $0, then the pid as $1, the bundle as $2,
  // the staged copy as $3 and the relaunch flag as $4 ("1" for true).
  auto argv = update::install_command(gone, bundle.string(), staged.string(), relaunch);
  pid_t pid = ::fork();
  // The child turns the strings into a null-ended char* array for execv; if exec fails it exits
  // 127 instead of running on as a copy of the test.
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A script ended by a signal reports -1, which no test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

TEST(InstallScriptTest, FiveLinesWithTheBundlesOwnProgramLast) {
  const std::string script = update::install_script();
  // Four newlines and no trailing one make exactly five lines.
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 4);
  EXPECT_FALSE(script.ends_with("\n"));
  EXPECT_TRUE(script.starts_with("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\nrm -rf \"$3.old\"\n"));
  EXPECT_NE(script.find("if [ \"$4\" = 1 ]; then \"$2/bin/vesk\""), std::string::npos);
  auto argv = update::install_command(12, "/a/Vesk", "/c/Vesk", true);
  EXPECT_EQ(argv, (std::vector<std::string>{"/bin/sh", "-c", script, "vesk-update", "12", "/a/Vesk", "/c/Vesk", "1"}));
}

TEST(InstallScriptTest, SwapsTheCopyInAndDeletesTheOld) {
  TempDir dir;
  write_file(dir.path() / "apps/Vesk/bin/vesk", "old");
  write_file(dir.path() / "cache/Vesk/bin/vesk", "new");
  // A leftover "$3.old" must be removed by the script's second line before the swap.
  write_file(dir.path() / "cache/Vesk.old/leftover", "x");
  EXPECT_EQ(run_script(dir.path() / "apps/Vesk", dir.path() / "cache/Vesk", false), 0);
  EXPECT_EQ(read(dir.path() / "apps/Vesk/bin/vesk"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "cache/Vesk"));
  EXPECT_FALSE(fs::exists(dir.path() / "cache/Vesk.old"));
}

TEST(InstallScriptTest, AFailedSwapPutsTheOldAppBack) {
  TempDir dir;
  write_file(dir.path() / "apps/Vesk/bin/vesk", "old");
  fs::create_directories(dir.path() / "cache");
  // No staged copy: the second move fails.
  EXPECT_EQ(run_script(dir.path() / "apps/Vesk", dir.path() / "cache/Vesk", false), 1);
  // Exit status 1 marks the failed swap, and the old bundle must be back at its own path.
  EXPECT_EQ(read(dir.path() / "apps/Vesk/bin/vesk"), "old");
}

TEST(InstallScriptTest, RelaunchStartsTheNewBundlesProgram) {
  TempDir dir;
  const fs::path marker = dir.path() / "started";
  write_file(dir.path() / "apps/Vesk/bin/vesk", "old");
  write_file(dir.path() / "cache/Vesk/bin/vesk", "#!/bin/sh\necho new > '" + marker.string() + "'\n");
  fs::permissions(dir.path() / "cache/Vesk/bin/vesk", fs::perms(0755), fs::perm_options::replace);
  EXPECT_EQ(run_script(dir.path() / "apps/Vesk", dir.path() / "cache/Vesk", true), 0);
  // The relaunched program runs on its own, so the marker is polled for up to about five seconds.
  for (int i = 0; i < 5000 && read(marker) != "new"; ++i) ::usleep(1000);
  EXPECT_EQ(read(marker), "new");
}

TEST(InstallableTest, Table) {
  TempDir dir;
  fs::create_directories(dir.path() / "Vesk");
  EXPECT_TRUE(update::bundle_installable(dir.path() / "Vesk"));
  EXPECT_FALSE(update::bundle_installable("/usr/lib/vesk"));
  EXPECT_FALSE(update::bundle_installable("relative/Vesk"));
  EXPECT_FALSE(update::bundle_installable(""));
  // Root ignores folder permissions, so the read-only case runs only for other users; owner_all is
  // restored afterwards so the temporary folder can be removed.
  if (::geteuid() != 0) {
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_FALSE(update::bundle_installable(dir.path() / "Vesk"));
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
  }
}
