/*
 * Answers process questions from the operating system: its own pid from getpid, how many processes
 * run a given executable by reading each /proc/<pid>/exe link, and starting detached children
 * through g_spawn_async with output discarded.
 */
#include "linux/processes_linux.h"

#include <glib.h>
#include <unistd.h>

#include <cctype>

namespace fs = std::filesystem;

namespace vesk::linux_ui {

long LinuxProcesses::own_pid() const { return static_cast<long>(::getpid()); }

int LinuxProcesses::instances_of(const fs::path& exe) const {
  std::error_code ec;
  // On error wanted is empty and matches no link, so the count is zero.
  const fs::path wanted = fs::weakly_canonical(exe, ec);
  int count = 0;
  // Only directories whose names start with a digit are processes; links that cannot be read, such
  // as other users' processes, are skipped.
  for (const auto& dir : fs::directory_iterator("/proc", ec)) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::error_code link_ec;
    const fs::path running = fs::read_symlink(dir.path() / "exe", link_ec);
    if (!link_ec && running == wanted) ++count;
  }
  return count;
}

// Without G_SPAWN_SEARCH_PATH, argv[0] must be a path rather than a bare program name; false means
// the spawn failed.
bool LinuxProcesses::spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Reaped by GLib while this process lives; adopted by init afterwards.
  return g_spawn_async(nullptr, args.data(), nullptr,
                       GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, nullptr,
                       nullptr);
}

}  // namespace vesk::linux_ui
