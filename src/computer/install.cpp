/*
 * Wires computer use into the host. It builds a Computer from the platform ports and a
 * ComputerHandler over the host's services, then registers the handler for "veskComputer"
 * requests. It also observes the shell so that runs stop when the workspace page can no longer
 * stop them itself.
 */
#include "computer/install.h"

#include "computer/computer.h"
#include "computer/computer_handler.h"

namespace vesk::computer {

namespace {

// Also stops the tools' runs when the page that runs them can no longer
// stop them itself: its window closed or its web process ended.
class Installed final : public InstalledComputer, public bridge::ShellObserver {
 public:
  // computer_ is declared after host_ and before handler_, so it is built before the handler that
  // holds a reference to it and destroyed after that handler.
  Installed(bridge::Host& host, ComputerPorts ports, std::string own_app_id, ConnectorLinks connectors)
      : host_(host), computer_(host.loop(), ports.screen, ports.input, ports.apps, ports.power) {
    // The lambdas capture the host pointer, so web views, windows and localized strings are looked
    // up at each call rather than once here.
    bridge::Host* h = &host;
    handler_ = std::make_shared<ComputerHandler>(HandlerServices{
        .settings = host.settings(),
        .computer = computer_,
        .apps = ports.apps,
        .ui = ports.ui,
        .web_views = [h] { return h->web_views(); },
        .window_of = [h](const platform::WebView* view) { return h->window_of(view); },
        .localized = [h](std::string_view key) { return h->localized(key); },
        .own_app_id = std::move(own_app_id),
        .calendar = connectors.calendar,
        .location = connectors.location,
        .consent = connectors.consent,
        .route = ports.route,
        .received = ports.received,
    });
    std::weak_ptr<ComputerHandler> weak = handler_;
    // The router holds only a weak pointer, so a request that arrives after the handler is gone
    // does not call it.
    host.router().set_reply_handler(
        "veskComputer", [weak](const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
          if (auto handler = weak.lock()) (*handler)(request, from, std::move(reply));
        });
    // Observation starts only after the handler is registered, and the destructor ends it before
    // the members are destroyed.
    host.add_observer(*this);
  }
  ~Installed() override { host_.remove_observer(*this); }

  Computer& computer() override { return computer_; }
  void show_privacy(platform::PrivacyPane pane) override { handler_->show_privacy(pane); }
  bool input_is_assistants() const override { return handler_->input_is_assistants(); }

  void workspace_closed() override { computer_.stop_runs(); }
  void page_ended(const platform::WebView& view) override {
    // Runs stop only when the workspace's own page ends; other views ending have no effect.
    if (&view == host_.web_views().workspace) computer_.stop_runs();
  }

 private:
  bridge::Host& host_;
  Computer computer_;
  std::shared_ptr<ComputerHandler> handler_;
};

}  // namespace

std::unique_ptr<InstalledComputer> install_computer_use(bridge::Host& host, ComputerPorts ports, std::string own_app_id,
                                                        ConnectorLinks connectors) {
  return std::make_unique<Installed>(host, ports, std::move(own_app_id), connectors);
}

}  // namespace vesk::computer
