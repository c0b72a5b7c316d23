/*
 * Builds the computer-use subsystem. X11 screen, input and app objects, an idle inhibitor and the
 * GTK dialogs are built and given to a Computer. A ComputerHandler built over them answers the
 * page's veskComputer requests. The subsystem struct owns all of them, so they live and die
 * together.
 */
#include "linux/computer_use_setup.h"

#include <memory>

#include "computer/computer.h"
#include "computer/computer_handler.h"
#include "linux/computer_ui_gtk.h"
#include "linux/idle_inhibitor.h"
#include "linux/x11_apps.h"
#include "linux/x11_input.h"
#include "linux/x11_screen.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

// The desktop entry this app is installed under; the app never blocks itself.
constexpr const char* kOwnDesktopEntry = "app.vesk.desktop.desktop";

// Members are built in declaration order, so each part exists before Computer and the handler
// receive it. Reverse destruction then ends the handler and Computer before the parts they were
// given.
struct ComputerUseSubsystem final : Subsystem {
  // Declared in the order they are built; destroyed in reverse.
  std::unique_ptr<X11Screen> screen;
  std::unique_ptr<X11Input> input;
  std::unique_ptr<X11Apps> apps;
  std::unique_ptr<IdleInhibitor> power;
  std::unique_ptr<GtkComputerUi> ui;
  std::unique_ptr<computer::Computer> computer;
  std::shared_ptr<computer::ComputerHandler> handler;
};

}  // namespace

std::unique_ptr<Subsystem> install_computer_use(Services& services) {
  auto s = std::make_unique<ComputerUseSubsystem>();
  app::VeskApp* app = &services.app;
  auto localized = [app](std::string_view key) { return app->localized(key); };

  s->screen = std::make_unique<X11Screen>(services.loop);
  s->input = std::make_unique<X11Input>();
  s->apps = std::make_unique<X11Apps>();
  s->power = std::make_unique<IdleInhibitor>(services.gtk_app);
  s->ui = std::make_unique<GtkComputerUi>(services.gtk_app, localized);
  s->computer = std::make_unique<computer::Computer>(services.loop, *s->screen, *s->input, *s->apps, *s->power, *s->ui);
  s->handler = std::make_shared<computer::ComputerHandler>(computer::HandlerServices{
      .settings = services.settings,
      .computer = *s->computer,
      .apps = *s->apps,
      .ui = *s->ui,
      .web_views = [app] { return app->web_views(); },
      .window_of = [app](const platform::WebView* view) { return app->window_of(view); },
      .localized = localized,
      .own_app_id = kOwnDesktopEntry,
  });

  // The router keeps only a weak reference. A request that arrives after the subsystem is
  // destroyed finds no handler and is not passed on.
  std::weak_ptr<computer::ComputerHandler> weak = s->handler;
  services.app.router().set_reply_handler(
      "veskComputer", [weak](const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
        if (auto handler = weak.lock()) (*handler)(request, from, std::move(reply));
      });
  return s;
}

}  // namespace vesk::linux_ui
