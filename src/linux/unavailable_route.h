#pragma once
// The adapters of a session whose screen and input Vesk cannot reach: the
// screen and input say they are not allowed, and the apps adapter lists no
// windows (it knows none) while opening apps, addresses and files still
// works through the desktop's entries.
#include "base/loop.h"
#include "linux/desktop_apps.h"
#include "platform/apps.h"
#include "platform/input.h"
#include "platform/screen.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class UnavailableScreen final : public Screen {
 public:
  explicit UnavailableScreen(EventLoop& loop) : loop_(loop) {}
  bool capture_allowed() override { return false; }
  std::optional<Displays> displays() override { return std::nullopt; }
  void capture(DisplayId, const std::set<std::string>&, CaptureDone done) override;
  bool cuts_out_windows() const override { return false; }

 private:
  EventLoop& loop_;
};

class UnavailableInput final : public Input {
 public:
  bool allowed() const override { return false; }
  void move(ScreenPoint) override {}
  void drag(ScreenPoint, MouseButton) override {}
  void button(MouseButton, Press, ScreenPoint, int) override {}
  void scroll(int, int) override {}
  void key(std::uint16_t, std::uint64_t, Press) override {}
  void set_modifiers(std::uint64_t) override {}
  TypeProgress type(std::u16string_view units) override { return {units.size(), {}}; }
  std::optional<ScreenPoint> pointer() const override { return std::nullopt; }
  void flush() override {}
  void settle() override {}
};

// Apps without a window list: nothing runs as far as it can tell, and
// nothing can be brought to the front.
class WindowlessApps final : public Apps {
 public:
  explicit WindowlessApps(EventLoop& loop) : loop_(loop) {}

  std::vector<RunningApp> running() override { return {}; }
  std::optional<RunningApp> frontmost() override { return std::nullopt; }
  int own_pid() const override;
  int window_owner_at(double, double) override { return 0; }
  bool is_running(const RunningApp&) override { return false; }
  bool activate(const RunningApp&) override { return false; }
  WatchId watch_activations(std::function<void(const RunningApp&)>) override { return ++next_watch_; }
  void unwatch(WatchId) override {}

  void open_uri(const std::string& uri, std::function<void(bool)> done) override {
    desktop_.open_uri(uri, std::move(done));
  }
  void open_file(const std::string& path, std::function<void(bool)> done) override {
    desktop_.open_file(path, std::move(done));
  }
  std::vector<std::string> application_folders() override { return desktop_.application_folders(); }
  std::vector<DesktopEntry> desktop_entries(const std::string& folder) override {
    return desktop_.desktop_entries(folder);
  }
  void launch(const DesktopEntry& entry, std::function<void(bool)> done) override {
    desktop_.launch(entry.path, std::move(done));
  }
  std::vector<InstalledApp> installed() override { return desktop_.installed(); }
  std::optional<std::string> app_icon_png(const std::string& id, int size) override {
    return desktop_.app_icon_png(id, size);
  }
  std::optional<std::string> themed_icon_png(const std::string& icon_name, int size) override {
    return desktop_.themed_icon_png(icon_name, size);
  }

 private:
  EventLoop& loop_;
  DesktopApps desktop_;
  WatchId next_watch_ = 0;
};

}  // namespace vesk::linux_ui
