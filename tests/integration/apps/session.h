#pragma once
// The test's own desktop: XDG folders under a temporary directory holding
// the desktop entries, MIME type and default handler the tests rely on, the
// programs they start, and a way to turn the GLib main loop until something
// happens.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "computer/tool_context.h"
#include "platform/input.h"
#include "support/unused_input.h"
#include "platform/screen.h"

namespace vesk::apps_test {

struct Session {
  std::string root;       // the temporary directory
  std::string data_home;  // $XDG_DATA_HOME
  std::string system1;    // first $XDG_DATA_DIRS entry
  std::string system2;    // second $XDG_DATA_DIRS entry
  std::string fixture;    // vesk_titled_window
  std::string record;     // where the default handler writes its argument
};

// Set up by main() before anything reads the XDG environment.
const Session& session();

// Turns the default main context until `done` holds or `timeout` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Starts the titled-window fixture and waits until its windows are mapped.
// Returns its pid, or -1.
int start_windows(const std::string& klass, const std::vector<std::string>& titles);
void stop(int pid);

// Screen and input are not what these tests are about.
class UnusedScreen : public platform::Screen {
 public:
  bool capture_allowed() override { return false; }
  std::optional<platform::Displays> displays() override { return std::nullopt; }
  void capture(platform::DisplayId, const std::set<std::string>&, CaptureDone) override {}
};

}  // namespace vesk::apps_test
