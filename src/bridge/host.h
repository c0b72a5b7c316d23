#pragma once
// What a subsystem gets from the running shell when it is installed: the
// loop, the router its handlers go into, the settings store, the web views
// and windows it may address, the string table, and the shell's own events.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/loop.h"
#include "bridge/page_events.h"
#include "bridge/router.h"
#include "bridge/settings.h"
#include "platform/web_view.h"
#include "platform/window.h"

namespace vesk::bridge {

// The shell's own moments that other subsystems act on. Every call arrives on
// the main thread; the defaults do nothing.
class ShellObserver {
 public:
  virtual ~ShellObserver() = default;
  // The workspace window was shown, closed, minimised, restored or focused.
  virtual void workspace_visibility_changed() {}
  // The workspace window was closed (it is hidden, its page keeps running).
  virtual void workspace_closed() {}
  // The web process of `view`'s page ended; the page is gone until reloaded.
  virtual void page_ended(const platform::WebView& view) {}
  // Another window is being brought forward over the quick chat panel.
  virtual void quick_chat_should_hide() {}
  // Quitting is approved and the process is about to end; `relaunch` says
  // whether the person asked for a restart.
  virtual void will_terminate(bool relaunch) {}
};

// A subsystem installed into the shell: what it built, kept alive until the
// shell ends and destroyed before it.
class Installed {
 public:
  virtual ~Installed() = default;
};

class Host {
 public:
  virtual ~Host() = default;

  virtual EventLoop& loop() = 0;
  virtual Router& router() = 0;
  virtual Settings& settings() = 0;
  virtual const std::optional<std::string>& profile() const = 0;
  virtual std::string localized(std::string_view key) const = 0;
  // The web views as they are now; any may be absent.
  virtual WebViews web_views() const = 0;
  // The window that shows `view`, or nullptr.
  virtual platform::Window* window_of(const platform::WebView* view) const = 0;

  // Observers are not owned and must be removed before they die.
  virtual void add_observer(ShellObserver& observer) = 0;
  virtual void remove_observer(ShellObserver& observer) = 0;
};

}  // namespace vesk::bridge
