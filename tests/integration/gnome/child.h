/*
 * Runs a test helper program as a child process and talks to it over two pipes. The constructor
 * builds the child's environment from this process's, minus DISPLAY and GDK_BACKEND, plus
 * GDK_BACKEND=wayland and any extra entries, then spawns it with its standard input and output on
 * the pipes. line() drains whatever has arrived into a buffer and hands back one complete line at
 * a time; send() writes one newline-ended command. The destructor closes both pipe ends, then
 * sends SIGTERM and waits for the child, so copying is deleted.
 */
#pragma once
// A fixture program started as a pure Wayland client of the session's
// compositor (no X display, GDK on Wayland), whose standard output is read
// line by line without blocking, so the test keeps the GLib loop turning.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace vesk::gnome_test {

// Resolves a helper binary beside the running test executable; for example, a test at /build/t
// gives /build/<name>.
inline std::string fixture(const char* name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

class Child {
 public:
  Child(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      // The counts 8 and 12 are the lengths of "DISPLAY=" and "GDK_BACKEND=", so only those exact
      // variables are dropped.
      if (std::strncmp(*e, "DISPLAY=", 8) == 0 || std::strncmp(*e, "GDK_BACKEND=", 12) == 0) continue;
      env_text.emplace_back(*e);
    }
    env_text.push_back("GDK_BACKEND=wayland");
    for (auto& e : extra_env) env_text.push_back(std::move(e));
    std::vector<char*> env;
    // These are pointers into env_text's strings, which stay alive until posix_spawn has copied
    // them.
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    // If a pipe cannot be made, the Child has no process and its descriptors stay at -1, so line()
    // finds nothing.
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Inside the child, the write end of `out` becomes stdout and the read end of `in` becomes
    // stdin; the parent's ends are closed there.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    // posix_spawn takes argv[0] as a path without searching PATH. On failure, pid_ stays -1 so the
    // destructor sends no signal.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent keeps only its own ends; once the child exits, reads on from_ see end of file.
    close(out[1]);
    close(in[0]);
    from_ = out[0];
    to_ = in[1];
    // Non-blocking, so line() returns at once when no bytes are waiting instead of stalling the
    // GLib loop.
    fcntl(from_, F_SETFL, fcntl(from_, F_GETFL) | O_NONBLOCK);
  }
  ~Child() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next whole line, if one has arrived.
  std::optional<std::string> line() {
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(from_, chunk, sizeof(chunk))) > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    const auto end = buffer_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string l = buffer_.substr(0, end);
    // The newline is dropped too: a buffer of "ready\nx" yields "ready" and keeps "x" for the next
    // call.
    buffer_.erase(0, end + 1);
    return l;
  }
  void send(const std::string& command) {
    const std::string l = command + "\n";
    [[maybe_unused]] auto written = write(to_, l.data(), l.size());
  }

 private:
  pid_t pid_ = -1;
  int from_ = -1;
  int to_ = -1;
  // Holds the bytes after the last complete line until their newline arrives.
  std::string buffer_;
};

}  // namespace vesk::gnome_test
