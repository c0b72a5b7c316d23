#pragma once
// The host of the assistant's tools on this computer: dispatches a tool run,
// keeps the session awake while tools run, hands keyboard focus back to the
// app the person was using, and answers what this session lets the assistant
// do.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/loop.h"
#include "base/task.h"
#include "computer/output.h"
#include "computer/tool_context.h"
#include "platform/apps.h"
#include "platform/computer_ui.h"
#include "platform/power.h"

namespace vesk::computer {

class Computer {
 public:
  // The tools every Computer serves from the start.
  static constexpr std::array<std::string_view, 4> kTools = {"mac_screenshot", "mac_action", "mac_open", "mac_apps"};

  // A tool's body: the shared context and the tool's input (a JSON object).
  using Tool = std::function<Task<Output>(const ToolContext& ctx, Json input)>;

  // How long one run keeps the session awake, and how often the hold checks
  // whether that time has passed.
  static constexpr Duration kAwakeFor = std::chrono::seconds(60);
  static constexpr Duration kAwakeCheck = std::chrono::seconds(5);
  // Pause after handing focus back, so the app is in front before events go.
  static constexpr Duration kFocusSettle = std::chrono::milliseconds(300);
  static constexpr const char* kAwakeReason = "Your assistant is using this Mac";

  Computer(EventLoop& loop, platform::Screen& screen, platform::Input& input, platform::Apps& apps,
           platform::Power& power);
  ~Computer();
  Computer(const Computer&) = delete;
  Computer& operator=(const Computer&) = delete;

  // Runs the tool `tool` with `input` (a JSON object) under `settings`, the
  // person's settings as they stand when the run starts; the tool sees this
  // copy to its end. Never fails as a call: a tool that does not exist
  // answers with a failure record.
  Task<Output> run(std::string tool, Json input, RunSettings settings);

  // Stops every run in progress at its next step: typing, a drag or a pause
  // ends at once, held buttons and keys are released, and the run answers
  // with how far it got. Runs started later are not affected.
  void stop_runs();
  // Whether the tools are acting for the assistant: a run is in progress, or
  // one ended less than kActingGrace ago (what it posted may still be on its
  // way to the windows it aimed at).
  bool acting() const;
  static constexpr Duration kActingGrace = std::chrono::seconds(2);

  // Whether run() serves `name` (exact, case-sensitive).
  bool provides(std::string_view name) const;
  // Adds a tool that run() dispatches to by `name`, or replaces the one of
  // that name. Other subsystems plug their tools in here.
  void add_tool(std::string name, Tool tool);

  // Whether input events posted by the app reach other apps.
  bool accessibility() const;
  // Whether the app may capture the screen.
  bool screen() const;
  // Whether screenshots can leave out just the windows of blocked apps; when
  // not, they are refused while a blocked app has a window.
  bool cuts_out_blocked_apps() const;
  // A desktop session puts no extra gate in front of the person's files: the
  // app reads what the person's own account may read.
  bool full_disk_access() const { return true; }
  // There is no system prompt to raise for these, so they do nothing; the
  // caller opens the app's own privacy window, which tells the person what
  // this session allows.
  void request_accessibility();
  void request_screen();
  platform::PrivacyState privacy() const;

  // What the tools share across runs.
  ToolState& state() { return state_; }
  const ToolState& state() const { return state_; }
  // The idle hold currently taken, if any.
  std::optional<platform::InhibitId> awake() const { return awake_; }
  // The app focus would go back to.
  const std::optional<platform::RunningApp>& last_other_app() const { return last_other_; }

  // Holds the session awake until a minute from now (one hold for a series
  // of runs).
  void hold_awake();
  // Activates the person's last app if the assistant's own window is in
  // front and that app is not among `run.blocked`, then waits for it to come
  // forward.
  Task<void> return_focus(const RunSettings& run);

 private:
  static Task<void> hold_loop(Computer* self, std::shared_ptr<bool> alive);

  ToolState state_;
  std::map<std::string, Tool, std::less<>> tools_;
  platform::Power& power_;
  std::optional<platform::InhibitId> awake_;
  TimePoint awake_until_{};
  std::optional<platform::RunningApp> last_other_;
  platform::WatchId watch_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The stops of the runs in progress, and when the last run ended.
  std::set<std::shared_ptr<RunStop>> runs_;
  std::optional<TimePoint> last_run_end_;
};

}  // namespace vesk::computer
