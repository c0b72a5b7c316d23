/*
 * Builds a throwaway desktop for the apps integration tests and the helpers those tests share.
 * prepare() makes a temporary directory, points XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_DATA_DIRS
 * into it, and writes desktop entries, a made-up MIME type with a recording default handler, and
 * two launchers of the same name in two system folders. main() must run prepare() before gtk_init,
 * then saves the alpha icon and runs the tests; g_session is then read through session().
 * pump_until turns the default GLib context, start_windows forks the titled-window fixture and
 * waits for its "ready" line, and stop ends and reaps it.
 */
#include "session.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vesk::apps_test {
namespace {
namespace fs = std::filesystem;

// Empty until main() has called prepare(); tests only see it read-only through session().
Session g_session;

// Creates every missing parent folder, writes the text over any existing file, then sets perms;
// record.sh passes owner_all so it can be run.
void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                   fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// extra is appended after the Exec line as it stands, so each key in it must end with its own
// newline, as in "StartupWMClass=VeskBeta\n".
std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// Everything GIO reads is in place before the first GLib call, since GLib
// reads the XDG environment once.
bool prepare() {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created folder's path
  // afterwards; if it fails, main() stops before any test runs.
  std::string pattern = (fs::temp_directory_path() / "vesk-apps-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return false;
  auto& s = g_session;
  // canonical resolves any symlinks in the temporary path, so root and every path built from it
  // name the real location.
  s.root = fs::canonical(pattern).string();
  s.data_home = s.root + "/data";
  s.system1 = s.root + "/system1";
  s.system2 = s.root + "/system2";
  s.record = s.root + "/record.txt";
  // The fixture is taken from the folder of the running test binary, found through /proc/self/exe.
  s.fixture = (fs::read_symlink("/proc/self/exe").parent_path() / "vesk_titled_window").string();
  setenv("XDG_DATA_HOME", s.data_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (s.root + "/config").c_str(), 1);
  // The order matters: system1 is searched before system2, which the two same-named launchers
  // below depend on.
  setenv("XDG_DATA_DIRS", (s.system1 + ":" + s.system2 + "/:/usr/share").c_str(), 1);

  const auto apps = fs::path(s.data_home) / "applications";
  write_file(apps / "vesk-alpha.desktop",
             entry("Vesk Alpha", "/bin/true", "StartupWMClass=VeskAlpha\nIcon=" + s.root + "/icon.png\n"));
  write_file(apps / "vesk-beta.desktop", entry("Vesk Beta", "/bin/true", "StartupWMClass=VeskBeta\n"));
  // Lies in a subfolder and is marked NoDisplay, unlike the two entries above.
  write_file(apps / "tools/vesk-hidden-tool.desktop", entry("Vesk Hidden Tool", "/bin/true", "NoDisplay=true\n"));

  // The default handler of a made-up type: records the path it was given.
  write_file(s.root + "/record.sh",
             "#!/bin/sh\nprintf '%s' \"$1\" > \"" + s.record + ".part\" && mv \"" + s.record + ".part\" \"" + s.record +
                 "\"\n",
             fs::perms::owner_all);
  // %f hands the opened file to record.sh as $1; the script writes it to record.part and renames
  // it, so a test polling record never reads a half-written path.
  write_file(apps / "vesk-recorder.desktop",
             entry("Vesk Recorder", s.root + "/record.sh %f", "MimeType=application/x-vesk-test;\nNoDisplay=true\n"));
  // Under XDG_CONFIG_HOME, so this makes vesk-recorder.desktop the default for the made-up type.
  write_file(s.root + "/config/mimeapps.list", "[Default Applications]\napplication/x-vesk-test=vesk-recorder.desktop\n");
  // The package maps *.vesktest files to application/x-vesk-test; the test type is only seen after
  // the cache is rebuilt below.
  write_file(s.data_home + "/mime/packages/vesk-test.xml",
             R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-vesk-test">
    <comment>Vesk test document</comment>
    <glob pattern="*.vesktest"/>
  </mime-type>
</mime-info>
)");
  // The folder is single-quoted for the shell; a non-zero exit, including a missing program, makes
  // prepare() fail.
  std::string update = "update-mime-database '" + s.data_home + "/mime'";
  if (std::system(update.c_str()) != 0) return false;

  // The same name in both system folders: the first folder's entry wins.
  write_file(fs::path(s.system1) / "applications/vesk-launcher-first.desktop",
             entry("Vesk Launcher", s.fixture + " VeskLaunched \"First Launcher\"", "StartupWMClass=VeskLaunched\n"));
  // Both start the fixture with class VeskLaunched and differ only in the title argument, so the
  // title shown tells which entry was used.
  write_file(fs::path(s.system2) / "applications/vesk-launcher-second.desktop",
             entry("Vesk Launcher", s.fixture + " VeskLaunched \"Second Launcher\"", "StartupWMClass=VeskLaunched\n"));
  return true;
}

}  // namespace

const Session& session() { return g_session; }

// done is checked before each round, and the deadline only when done is false, so a condition that
// holds just at the deadline still returns true.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Dispatches every pending source without blocking, then sleeps 10 ms so the loop does not
    // spin.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int start_windows(const std::string& klass, const std::vector<std::string>& titles) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  // Child: stdout goes to the pipe's write end, both pipe ends are closed, and exit code 127 marks
  // an exec that failed.
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // argv is the fixture path, the class, then each title, ending in nullptr; execv takes char*
    // but the strings outlive the call.
    std::vector<char*> argv{const_cast<char*>(g_session.fixture.c_str()), const_cast<char*>(klass.c_str())};
    for (const auto& t : titles) argv.push_back(const_cast<char*>(t.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes its write end so the read below sees end of file once the child exits or
  // execs fail.
  close(out[1]);
  char buffer[16] = {};
  // One read of at most 15 bytes; the buffer was zeroed, so it stays terminated; this blocks until
  // the fixture writes or closes stdout.
  auto n = read(out[0], buffer, sizeof buffer - 1);
  close(out[0]);
  // Anything not starting with "ready", including an empty read after a failed exec, stops and
  // reaps the child and returns -1.
  if (n <= 0 || std::string(buffer).rfind("ready", 0) != 0) {
    stop(pid);
    return -1;
  }
  return pid;
}

// A pid of 0 or -1 is ignored, so stop() after a failed start does nothing; waitpid reaps the
// child so no zombie stays.
void stop(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace vesk::apps_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // gtest has already taken its own flags; without DISPLAY no test can show a window.
  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "integration_apps needs an X server with a window manager (scripts/session.sh)\n");
    return 1;
  }
  if (!vesk::apps_test::prepare()) {
    std::fprintf(stderr, "integration_apps: could not prepare its XDG folders\n");
    return 1;
  }
  // After prepare(), since GTK initialisation makes GLib read the XDG environment.
  gtk_init(&argc, &argv);
  // An icon for vesk-alpha.desktop: 16 × 16, so asking for 64 must scale it.
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(icon, 0x3366ccff);
  // Saved at the path vesk-alpha.desktop's Icon= names, before any test reads it.
  gdk_pixbuf_save(icon, (vesk::apps_test::session().root + "/icon.png").c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);

  int status = RUN_ALL_TESTS();
  // The whole temporary tree goes after the run; the gtest status is the program's exit code.
  std::filesystem::remove_all(vesk::apps_test::session().root);
  return status;
}
