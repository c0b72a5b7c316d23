#pragma once
// The windows of a Wayland session as AT-SPI tells them: the accessible
// applications (each with its process), their frames and dialogs with their
// titles, which one is active, and activation events. It serves every
// Wayland route, where the compositor keeps the window list to itself.
//
// libatspi runs in a helper process (vesk-atspi-windows) that reports on a
// pipe: its calls are synchronous D-Bus that wait on every app they ask, and
// in this process it would share its connection with GTK's own accessibility
// bridge. The main loop only reads the helper's reports and answers from the
// newest one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"
#include "linux/window_source.h"

namespace vesk::linux_ui {

class AtspiWindowSource final : public WindowSource {
 public:
  // `helper` is the vesk-atspi-windows program (lib/vesk/ in the bundle).
  // Until it reports, and while it cannot (no accessibility bus), there are
  // no windows.
  explicit AtspiWindowSource(std::filesystem::path helper);
  ~AtspiWindowSource() override;
  AtspiWindowSource(const AtspiWindowSource&) = delete;
  AtspiWindowSource& operator=(const AtspiWindowSource&) = delete;

  std::vector<SourceWindow> windows() override;
  std::optional<SourceWindow> active() override;
  bool activate(const SourceWindow& window) override;
  void on_active_changed(std::function<void()> changed) override;

  // Whether the helper has reported since it was (re)started.
  bool reporting() const { return reporting_; }

 private:
  struct Reported {
    SourceWindow window;
    bool active = false;
  };

  void start();
  void read_next();
  static void line_read(GObject* stream, GAsyncResult* result, gpointer self);
  void take_report(const std::string& line);
  void helper_ended();
  void send(const std::string& command);
  // Asks the helper to look again, at most once a second, so titles that
  // changed and apps that ended show without an event for them.
  void refresh_now_and_then();
  std::vector<Reported> live();

  std::filesystem::path helper_;
  GObjectPtr<GCancellable> cancel_;
  GObjectPtr<GSubprocess> process_;
  GObjectPtr<GDataInputStream> reports_;
  int commands_ = -1;  // our end of the helper's stdin
  std::vector<Reported> windows_;
  bool reporting_ = false;
  std::function<void()> changed_;
  gint64 last_refresh_ = 0;
  guint restart_ = 0;
  int restart_delay_s_ = 1;
};

}  // namespace vesk::linux_ui
