#include "linux/gnome/route.h"

#include <memory>

#include "linux/atspi/window_source.h"
#include "linux/gnome/input.h"
#include "linux/gnome/remote_session.h"
#include "linux/gnome/screen.h"
#include "linux/session_apps.h"

namespace vesk::linux_ui {
namespace {

// The screen owns the shared session; the input holds it as long as the
// screen lives (both are made and dropped together).
class OwningGnomeScreen final : public Screen {
 public:
  OwningGnomeScreen(EventLoop& loop, std::unique_ptr<GnomeRemoteSession> session)
      : session_(std::move(session)), screen_(loop, *session_) {}
  bool capture_allowed() override { return screen_.capture_allowed(); }
  std::optional<Displays> displays() override { return screen_.displays(); }
  void capture(DisplayId id, const std::set<std::string>& blocked, CaptureDone done) override {
    screen_.capture(id, blocked, std::move(done));
  }
  bool cuts_out_windows() const override { return screen_.cuts_out_windows(); }
  GnomeRemoteSession& session() { return *session_; }

 private:
  std::unique_ptr<GnomeRemoteSession> session_;
  GnomeScreen screen_;
};

}  // namespace

RouteAdapters make_gnome_route(EventLoop& loop, GDBusConnection* bus, const RouteHelpers& helpers) {
  auto screen = std::make_unique<OwningGnomeScreen>(loop, std::make_unique<GnomeRemoteSession>(loop, bus));
  RouteAdapters r;
  r.route = DisplayRoute::gnome;
  r.input = std::make_unique<GnomeInput>(loop, screen->session());
  r.screen = std::move(screen);
  // Mutter tells no other client about its windows: the running apps and
  // their windows come from the accessibility bus.
  r.apps = std::make_unique<SessionApps>(std::make_unique<AtspiWindowSource>(helpers.atspi_windows));
  return r;
}

}  // namespace vesk::linux_ui
