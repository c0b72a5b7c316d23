#include "computer/computer.h"

#include <algorithm>
#include <utility>

#include "computer/tools.h"
#include "platform/input.h"
#include "platform/screen.h"

namespace vesk::computer {

namespace {

Task<Output> open_target(const ToolContext& ctx, Json input) {
  std::string target;
  if (input.is_object()) {
    if (auto it = input.find("target"); it != input.end() && it->is_string()) target = it->get<std::string>();
  }
  co_return co_await open(ctx, std::move(target));
}

Task<Output> list_apps(const ToolContext& ctx, Json) { co_return apps(ctx); }

Task<Output> take_screenshot(const ToolContext& ctx, Json) { co_return co_await screenshot(ctx, Json::object()); }

}  // namespace

bool Computer::provides(std::string_view name) const { return tools_.find(name) != tools_.end(); }

void Computer::add_tool(std::string name, Tool tool) { tools_.insert_or_assign(std::move(name), std::move(tool)); }

Computer::Computer(EventLoop& loop, platform::Screen& screen, platform::Input& input, platform::Apps& apps,
                   platform::Power& power)
    : state_{loop, screen, input, apps}, power_(power) {
  state_.return_focus = [this](const RunSettings& run) { return return_focus(run); };
  add_tool("mac_screenshot", take_screenshot);
  add_tool("mac_action", act);
  add_tool("mac_open", open_target);
  add_tool("mac_apps", list_apps);

  const int own = apps.own_pid();
  if (auto front = apps.frontmost(); front && front->pid != own) last_other_ = std::move(*front);
  // Activations of this app leave the record alone, so it keeps naming the
  // app the person used before switching to the assistant.
  watch_ = apps.watch_activations([this, own, alive = std::weak_ptr<bool>(alive_)](const platform::RunningApp& app) {
    if (alive.expired() || app.pid == own) return;
    last_other_ = app;
  });
}

Computer::~Computer() {
  *alive_ = false;
  state_.apps.unwatch(watch_);
  if (awake_) power_.release(*awake_);
}

Task<Output> Computer::run(std::string tool, Json input, RunSettings settings) {
  // Lives in this frame until the tool ends; nothing outside the run holds
  // it but its stop, which stop_runs() reaches through runs_.
  const ToolContext ctx{state_, std::move(settings)};
  // Every call extends the hold, even one for a tool that does not exist.
  if (ctx.settings.keep_awake) hold_awake();

  const auto found = tools_.find(tool);
  if (found == tools_.end()) co_return failure("This Mac does not provide " + tool + ".");
  // A copy: a tool added while this one waits must not pull it from under us.
  const Tool body = found->second;
  runs_.insert(ctx.stop);
  const std::weak_ptr<bool> alive = alive_;
  Output out = co_await body(ctx, std::move(input));
  if (!alive.expired()) {
    runs_.erase(ctx.stop);
    last_run_end_ = state_.loop.now();
  }
  co_return out;
}

void Computer::stop_runs() {
  for (const auto& stop : runs_) stop->stop(state_.loop);
}

bool Computer::acting() const {
  return !runs_.empty() || (last_run_end_ && state_.loop.now() < *last_run_end_ + kActingGrace);
}

bool Computer::accessibility() const { return state_.input.allowed(); }

bool Computer::screen() const { return state_.screen.capture_allowed(); }

bool Computer::cuts_out_blocked_apps() const { return state_.screen.cuts_out_windows(); }

platform::PrivacyState Computer::privacy() const { return {accessibility(), screen(), full_disk_access()}; }

// The desktop has no prompt of its own for these permissions; the handler
// that asked opens the app's privacy window at the pane next, so showing it
// here as well would open it twice.
void Computer::request_accessibility() {}

void Computer::request_screen() {}

void Computer::hold_awake() {
  awake_until_ = state_.loop.now() + kAwakeFor;
  if (awake_) return;  // the running hold honours the new deadline
  awake_ = power_.inhibit(kAwakeReason);
  if (!awake_) return;  // tried again on the next run
  spawn(hold_loop(this, alive_));
}

Task<void> Computer::hold_loop(Computer* self, std::shared_ptr<bool> alive) {
  while (self->state_.loop.now() < self->awake_until_) {
    co_await sleep_for(self->state_.loop, kAwakeCheck);
    if (!*alive) co_return;  // the destructor gave the hold back
  }
  self->power_.release(*self->awake_);
  self->awake_.reset();
}

Task<void> Computer::return_focus(const RunSettings& run) {
  platform::Apps& apps = state_.apps;
  const auto front = apps.frontmost();
  if (!front || front->pid != apps.own_pid()) co_return;
  if (!last_other_ || !apps.is_running(*last_other_)) co_return;
  if (!last_other_->id.empty() && run.blocked.contains(last_other_->id)) co_return;
  apps.activate(*last_other_);
  co_await sleep_for(state_.loop, kFocusSettle);
}

}  // namespace vesk::computer
