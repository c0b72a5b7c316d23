/*
 * Starts the recorder fixture as a child process, with its stdin and stdout on two pipes, and
 * reads the newline-delimited JSON it writes. The constructor forks, then waits up to 15 s for a
 * "ready" line and keeps it. next() is the single reader: it buffers partial reads in buffer_ and
 * skips lines that don't parse. until() and drain() are built on next() with different stop rules.
 * send() writes commands on the other pipe, and the destructor sends "quit", waits about a second
 * for the child to exit, and kills it otherwise.
 */
#include "recorder.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace vesk::input_test {

namespace {

using Clock = std::chrono::steady_clock;

// Fixtures sit next to the test binary, whose path is read from /proc/self/exe, so this only works
// on Linux.
std::filesystem::path recorder_path() {
  // Test programs and fixtures are built into the same folder.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vesk_input_recorder";
}

}  // namespace

// `in` carries commands to the child's stdin, and `out` carries its stdout back.
Recorder::Recorder() {
  int in[2], out[2];
  // On a pipe failure, pid_ stays -1, so started() reports false and SetUp stops each test.
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  const std::string path = recorder_path();
  pid_ = fork();
  if (pid_ == 0) {
    // The pipe ends become stdin and stdout, then all four originals are closed so the pipes close
    // when either side exits.
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    // Reached only when exec fails; _exit skips the destructors of the copied parent state.
    _exit(127);
  }
  // The parent closes the ends it doesn't use; an open out[1] here would keep read() from ever
  // seeing end of file.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  // On a failed fork, the descriptors are kept and closed by the destructor.
  if (pid_ < 0) return;
  auto lines = until([](const Json& j) { return j.value("event", "") == "ready"; }, std::chrono::seconds(15));
  // until() also returns on timeout or end of file, so the last line is checked before it is taken
  // as the ready line.
  if (!lines.empty() && lines.back().value("event", "") == "ready") ready_ = lines.back();
}

Recorder::~Recorder() {
  if (pid_ > 0) {
    send("quit");
    // 50 tries 20 ms apart give the child about one second to exit on its own.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      // The blocking waitpid after SIGKILL reaps the child so no zombie is left.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
}

void Recorder::send(const std::string& command) {
  const std::string line = command + "\n";
  // The write result is dropped on purpose; with no child pipe, the command is silently not sent.
  if (to_child_ >= 0) (void)!write(to_child_, line.data(), line.size());
}

std::optional<Json> Recorder::next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    // Whole lines already buffered are returned before any new read, so one read holding several
    // lines serves several calls.
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      const std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (auto json = parse_json(line)) return json;
      continue;  // not one of ours (a toolkit warning on stdout)
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A passed deadline and a closed pipe both end with no line.
    if (left.count() <= 0 || from_child_ < 0) return std::nullopt;
    pollfd fd{from_child_, POLLIN, 0};
    // The remaining time is capped at INT_MAX for poll; a poll timeout or error gives nullopt.
    if (poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX))) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = read(from_child_, chunk, sizeof chunk);
    // End of file or a read error reads as "no line", the same as a timeout.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// All reads share one overall deadline, and each next() waits only for the time still left; for
// example, with 5 s and lines arriving after 2 s and 4 s, the last wait is at most 1 s.
std::vector<Json> Recorder::until(const std::function<bool(const Json&)>& last, std::chrono::milliseconds timeout) {
  std::vector<Json> lines;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    auto line = next(left);
    if (!line) break;
    lines.push_back(*line);
    if (last(*line)) break;
  }
  return lines;
}

std::vector<Json> Recorder::drain(std::chrono::milliseconds quiet) {
  std::vector<Json> lines;
  while (auto line = next(quiet)) lines.push_back(*line);
  return lines;
}

}  // namespace vesk::input_test
