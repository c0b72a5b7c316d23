#pragma once
// Which installed app an X window belongs to: what the window says about its
// program (_GTK_APPLICATION_ID, WM_CLASS, _NET_WM_PID), matched against the
// desktop entries that GIO knows. Usable from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

typedef struct _XDisplay Display;
typedef unsigned long Window;  // Xlib's XID

namespace vesk::linux_ui {

struct WindowClaims {
  int pid = 0;             // _NET_WM_PID; 0 when the window does not say
  std::string instance;    // WM_CLASS res_name
  std::string klass;       // WM_CLASS res_class
  std::string gtk_app_id;  // _GTK_APPLICATION_ID
};

// The window the program itself created inside a top-level window of the
// root: `toplevel` when it carries WM_STATE, else the first descendant that
// does (a window manager's frame holds the client a few levels down); 0 when
// there is none.
//
// Like read_window_claims, it lets X errors (a window that has just gone)
// reach the display's error handling: call both under an error trap, or on a
// connection whose errors are ignored.
Window client_window(Display* display, Window toplevel);

// What the window says about its program; missing properties stay empty.
WindowClaims read_window_claims(Display* display, Window window);

struct MatchedApp {
  std::string id;    // desktop-entry id, "org.example.Editor.desktop"
  std::string name;  // the entry's Name in the current language; may be empty
};

// Finds the installed entry for a window: by GTK application id, then by
// StartupWMClass (the instance, then the class), then an entry named after
// the instance or the class (as written, then in lower case). Hidden entries
// never match. Results are remembered until an application folder changes.
class WindowAppMatcher {
 public:
  std::optional<MatchedApp> match(const WindowClaims& claims);

  // One matcher for the whole process, so that its memory is shared.
  static WindowAppMatcher& shared();

 private:
  void refresh_if_folders_changed();

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::int64_t>> folder_stamps_;  // folder, change time in ns
  std::optional<std::map<std::string, std::string>> startup_classes_;
  std::map<std::tuple<std::string, std::string, std::string>, std::optional<MatchedApp>> matches_;
};

}  // namespace vesk::linux_ui
