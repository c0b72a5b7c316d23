#include "linux/atspi/window_source.h"

#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vesk::linux_ui {
namespace {

// A helper that could not start, or ended, is started again after a pause
// that doubles each time up to this, so a session without an accessibility
// bus costs next to nothing.
constexpr int kLongestRestartDelayS = 60;
constexpr gint64 kRefreshEveryUs = G_USEC_PER_SEC;
// Reports longer than this are not a window list.
constexpr gsize kLongestReport = 4 * 1024 * 1024;

bool process_exists(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

AtspiWindowSource::AtspiWindowSource(std::filesystem::path helper) : helper_(std::move(helper)) { start(); }

AtspiWindowSource::~AtspiWindowSource() {
  if (restart_) g_source_remove(restart_);
  if (cancel_) g_cancellable_cancel(cancel_.get());
  // Closing its commands ends it; the force is for a helper stuck in a call.
  if (commands_ >= 0) close(commands_);
  if (process_) g_subprocess_force_exit(process_.get());
}

void AtspiWindowSource::start() {
  restart_ = 0;
  reporting_ = false;
  cancel_ = GObjectPtr<GCancellable>(g_cancellable_new());
  // Commands go through a socket rather than a pipe: a send to a helper
  // that has just ended fails instead of raising SIGPIPE in this process.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    helper_ended();
    return;
  }
  GError* raw = nullptr;
  {
    GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    g_subprocess_launcher_take_stdin_fd(launcher.get(), fds[1]);  // closed here with the launcher
    process_ = GObjectPtr<GSubprocess>(g_subprocess_launcher_spawn(launcher.get(), &raw, helper_.c_str(), nullptr));
  }
  GErrorPtr error(raw);
  if (!process_) {
    close(fds[0]);
    helper_ended();
    return;
  }
  commands_ = fds[0];
  reports_ = GObjectPtr<GDataInputStream>(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
  g_data_input_stream_set_newline_type(reports_.get(), G_DATA_STREAM_NEWLINE_TYPE_LF);
  read_next();
}

void AtspiWindowSource::read_next() {
  g_data_input_stream_read_line_async(reports_.get(), G_PRIORITY_DEFAULT, cancel_.get(), line_read, this);
}

void AtspiWindowSource::line_read(GObject* stream, GAsyncResult* result, gpointer data) {
  gsize length = 0;
  GError* raw = nullptr;
  GCharPtr line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(stream), result, &length, &raw));
  GErrorPtr error(raw);
  // After cancelling, the source may be gone: touch nothing.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = static_cast<AtspiWindowSource*>(data);
  if (!line || length > kLongestReport) {
    self->helper_ended();
    return;
  }
  self->take_report(std::string(line.get(), length));
  self->read_next();
}

void AtspiWindowSource::take_report(const std::string& line) {
  const auto report = nlohmann::json::parse(line, nullptr, false);
  if (!report.is_object() || !report.contains("windows") || !report["windows"].is_array()) return;
  std::vector<Reported> windows;
  for (const auto& w : report["windows"]) {
    if (!w.is_object()) continue;
    Reported r;
    r.window.handle = w.value("handle", std::uint64_t{0});
    r.window.claims.pid = w.value("pid", 0);
    r.window.claims.instance = w.value("app", std::string());
    r.window.claims.desktop_file = launched_desktop_file(r.window.claims.pid);
    r.window.title = w.value("title", std::string());
    r.window.ordinary = w.value("ordinary", true);
    r.window.on_screen = w.value("shown", true);
    r.active = w.value("active", false);
    if (r.window.handle != 0) windows.push_back(std::move(r));
  }
  windows_ = std::move(windows);
  reporting_ = true;
  restart_delay_s_ = 1;
  if (changed_) changed_();
}

void AtspiWindowSource::helper_ended() {
  const bool had_windows = !windows_.empty();
  windows_.clear();
  reporting_ = false;
  if (cancel_) g_cancellable_cancel(cancel_.get());
  if (process_) g_subprocess_force_exit(process_.get());
  if (commands_ >= 0) close(std::exchange(commands_, -1));
  reports_.reset();
  process_.reset();
  if (had_windows && changed_) changed_();
  restart_ = g_timeout_add_seconds(
      static_cast<guint>(restart_delay_s_),
      [](gpointer data) -> gboolean {
        static_cast<AtspiWindowSource*>(data)->start();
        return G_SOURCE_REMOVE;
      },
      this);
  restart_delay_s_ = std::min(restart_delay_s_ * 2, kLongestRestartDelayS);
}

void AtspiWindowSource::send(const std::string& command) {
  if (commands_ < 0) return;
  const std::string line = command + "\n";
  // Never wait on the helper: a command that does not fit now is dropped
  // (the helper is busy with a slow app and lists again afterwards anyway).
  (void)::send(commands_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void AtspiWindowSource::refresh_now_and_then() {
  const gint64 now = g_get_monotonic_time();
  if (now - last_refresh_ < kRefreshEveryUs) return;
  last_refresh_ = now;
  send("refresh");
}

std::vector<AtspiWindowSource::Reported> AtspiWindowSource::live() {
  refresh_now_and_then();
  std::vector<Reported> out;
  // An app that has ended is gone at once, before the helper notices.
  for (const auto& r : windows_)
    if (process_exists(r.window.claims.pid)) out.push_back(r);
  return out;
}

std::vector<SourceWindow> AtspiWindowSource::windows() {
  std::vector<SourceWindow> out;
  for (auto& r : live()) out.push_back(std::move(r.window));
  return out;
}

std::optional<SourceWindow> AtspiWindowSource::active() {
  for (auto& r : live())
    if (r.active) return std::move(r.window);
  return std::nullopt;
}

bool AtspiWindowSource::activate(const SourceWindow& window) {
  const bool known = std::ranges::any_of(windows_, [&](const Reported& r) { return r.window.handle == window.handle; });
  if (!known || !process_) return false;
  send("activate " + std::to_string(window.handle));
  return true;
}

void AtspiWindowSource::on_active_changed(std::function<void()> changed) { changed_ = std::move(changed); }

}  // namespace vesk::linux_ui
