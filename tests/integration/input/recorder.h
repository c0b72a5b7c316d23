#pragma once
// Runs tests/fixtures/vesk_input_recorder and reads the JSON lines it writes.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace vesk::input_test {

class Recorder {
 public:
  Recorder();
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool started() const { return pid_ > 0; }
  // The "ready" line (window mapped and focused), or null when it never came.
  const Json& ready() const { return ready_; }

  // Writes one command line ("clear", "quit").
  void send(const std::string& command);
  // The next line, waiting at most `timeout`.
  std::optional<Json> next(std::chrono::milliseconds timeout);
  // Lines until one satisfies `last` (included) or `timeout` passes.
  std::vector<Json> until(const std::function<bool(const Json&)>& last, std::chrono::milliseconds timeout);
  // Lines that arrive within `quiet` of each other, until a gap that long.
  std::vector<Json> drain(std::chrono::milliseconds quiet);

 private:
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  Json ready_;
};

}  // namespace vesk::input_test
