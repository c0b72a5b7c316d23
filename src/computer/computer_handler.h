#pragma once
// "veskComputer": the web app's door to computer use. The settings page reads
// and changes the person's switches and blocks through it; the workspace page
// runs the assistant's tools through it.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "bridge/page_events.h"
#include "bridge/request.h"
#include "bridge/settings.h"
#include "computer/computer.h"
#include "connectors/local_calendar.h"
#include "connectors/local_location.h"
#include "platform/apps.h"
#include "platform/computer_ui.h"
#include "platform/display_route.h"
#include "platform/received_input.h"
#include "platform/web_view.h"
#include "platform/window.h"

namespace vesk::computer {

struct HandlerServices {
  bridge::Settings& settings;
  Computer& computer;
  platform::Apps& apps;
  platform::ComputerUi& ui;
  // The app's web views as they are now (any may be absent).
  std::function<bridge::WebViews()> web_views;
  // The window that shows `view`, or nullptr.
  std::function<platform::Window*(const platform::WebView* view)> window_of;
  // The string table for texts the person may see.
  std::function<std::string(std::string_view)> localized;
  // This app's own desktop-entry id: the app never blocks itself.
  std::string own_app_id;
  // The local connectors; absent ones read as not asked and never run.
  connectors::LocalCalendar* calendar = nullptr;
  connectors::LocalLocation* location = nullptr;
  // The person's other answers kept by the app (microphone, speech).
  const bridge::ConsentStore* consent = nullptr;
  // How this session's screen and input are reached ("route" in the state).
  platform::DisplayRoute route = platform::DisplayRoute::x11;
  // Where the input the app's windows receive comes from; absent: not known.
  const platform::ReceivedInput* received = nullptr;
};

class ComputerHandler {
 public:
  // Largest tool input accepted, in UTF-8 bytes.
  static constexpr std::size_t kMaxInputBytes = 16384;
  static constexpr const char* kChangedEvent = "vesk-computer-changed";

  // Candidate desktop entries, tried in order, whose icon stands for each
  // connector on the settings page.
  static const std::vector<std::pair<std::string, std::vector<std::string>>>& connector_apps();

  explicit ComputerHandler(HandlerServices services) : s_(std::move(services)) {}

  void operator()(const bridge::Request& request, platform::WebView* from, bridge::Reply reply);

  // The privacy window at `pane`, every state read fresh.
  void show_privacy(platform::PrivacyPane pane) { s_.ui.show_privacy(pane, privacy()); }

  // Whether what the app's windows receive now is the assistant's own doing:
  // synthetic input while the tools act. Such input may not change the
  // person's switches, policy, blocks or answers.
  bool input_is_assistants() const;

  // What the settings page shows, read fresh.
  Json state() const;
  // Connector name -> "data:image/png;base64,..." (64 x 64), plus "mac".
  // Worked out once and kept.
  const Json& app_icons();

 private:
  void run(const bridge::Request& request, platform::WebView* from, bridge::Reply reply);
  void run_connector(const std::string& tool, const bridge::Request& request, bridge::Reply reply);
  void connector_enable(const std::string& operation, const bridge::Request& request, platform::WebView* from,
                        bridge::Reply reply);
  void connector_request(const std::string& operation, const bridge::Request& request, platform::WebView* from,
                         bridge::Reply reply);
  // Asks the person for `pane`'s permission when they never answered, else
  // shows the privacy window at it (only when `show_when_answered` or the
  // answer is "denied"). `then(asked)` runs once the answer is in.
  void ask_or_show(platform::PrivacyPane pane, bool show_when_answered, std::function<void(bool asked)> then);
  std::string consent_state(platform::PrivacyPane pane) const;
  platform::PrivacyState privacy() const;
  void block_app(platform::WebView* from, bridge::Reply reply);
  void block_folder(platform::WebView* from, bridge::Reply reply);
  void reply_state(const bridge::Reply& reply) const { reply.value(state()); }
  void changed(const platform::WebView* from) const;

  HandlerServices s_;
  std::optional<Json> icons_;
  // Cleared when the handler goes, so a chooser that closes later does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A tool's "input" text as a JSON object: at most kMaxInputBytes of UTF-8,
// one object and nothing after it; nullopt for anything else.
std::optional<Json> parse_tool_input(std::string_view text);

// A chosen folder as it is stored: absolute, without "." and "..", symbolic
// links resolved.
std::string resolved_folder(const std::string& path);

}  // namespace vesk::computer
