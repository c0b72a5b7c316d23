#pragma once
// A private weston compositor for tests of the Wayland session. It runs
// nested on the test session's X server (weston's x11 backend), which gives
// it a seat with a keyboard and a pointer as every real Wayland session has,
// and listens on a socket in a runtime folder of its own that goes with it.
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <filesystem>
#include <string>

#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"

namespace vesk::testing {

class WestonCompositor {
 public:
  WestonCompositor() {
    const linux_ui::GCharPtr root(g_dir_make_tmp("vesk-weston-XXXXXX", nullptr));
    if (!root) return;
    root_ = root.get();
    const auto runtime = root_ / "runtime";
    if (g_mkdir(runtime.c_str(), 0700) != 0) return;
    socket_ = runtime / "vesk-wayland";

    const linux_ui::GObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    g_subprocess_launcher_setenv(launcher.get(), "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    g_subprocess_launcher_unsetenv(launcher.get(), "WAYLAND_DISPLAY");
    const std::string socket_arg = "--socket=" + socket_.filename().string();
    const std::string log_arg = "--log=" + (root_ / "weston.log").string();
    linux_ui::GErrorSlot error;
    process_ = linux_ui::GObjectPtr<GSubprocess>(g_subprocess_launcher_spawn(
        launcher.get(), error.out(), "weston", "--backend=x11-backend.so", "--use-pixman", "--no-config",
        "--idle-time=0", "--width=800", "--height=600", socket_arg.c_str(), log_arg.c_str(), nullptr));
    if (!process_) {
      problem_ = error.get() ? error.get()->message : "weston did not start";
      return;
    }
    // Weston is another process: nothing on our loop tells when it is ready.
    std::error_code ec;
    for (int i = 0; i < 400 && !std::filesystem::exists(socket_, ec); ++i) {
      if (!g_subprocess_get_identifier(process_.get())) break;  // it ended
      g_usleep(50 * 1000);
    }
    if (!std::filesystem::exists(socket_, ec)) problem_ = "weston opened no socket:\n" + log();
  }

  ~WestonCompositor() {
    if (process_) {
      g_subprocess_send_signal(process_.get(), SIGTERM);
      g_subprocess_wait(process_.get(), nullptr, nullptr);
    }
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  WestonCompositor(const WestonCompositor&) = delete;
  WestonCompositor& operator=(const WestonCompositor&) = delete;

  // Empty when the compositor runs and listens on socket().
  const std::string& problem() const { return problem_; }
  // The socket's full path: WAYLAND_DISPLAY for a client.
  const std::filesystem::path& socket() const { return socket_; }
  // What weston wrote so far, for a failure's message.
  std::string log() const {
    gchar* text = nullptr;
    if (!g_file_get_contents((root_ / "weston.log").c_str(), &text, nullptr, nullptr)) return {};
    const linux_ui::GCharPtr owned(text);
    return text;
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path socket_;
  linux_ui::GObjectPtr<GSubprocess> process_;
  std::string problem_;
};

}  // namespace vesk::testing
