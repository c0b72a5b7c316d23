#pragma once
// Puts computer use into the shell: the tool host on the desktop's services
// and the "veskComputer" handler.
#include <memory>
#include <string>

#include "bridge/consent_store.h"
#include "bridge/host.h"
#include "connectors/local_calendar.h"
#include "connectors/local_location.h"
#include "platform/apps.h"
#include "platform/computer_ui.h"
#include "platform/display_route.h"
#include "platform/input.h"
#include "platform/power.h"
#include "platform/received_input.h"
#include "platform/screen.h"

namespace vesk::computer {

class Computer;

// The local connectors the handler routes "mac_calendar" and "mac_location"
// to; absent ones read as not asked. The consent store holds the person's
// other answers (microphone, speech) that the privacy window shows.
struct ConnectorLinks {
  connectors::LocalCalendar* calendar = nullptr;
  connectors::LocalLocation* location = nullptr;
  const bridge::ConsentStore* consent = nullptr;
};

// The desktop's services computer use runs on; they must outlive what
// install_computer_use returns.
struct ComputerPorts {
  platform::Screen& screen;
  platform::Input& input;
  platform::Apps& apps;
  platform::Power& power;
  platform::ComputerUi& ui;
  // The desktop route the screen, input and apps above go through; the
  // state map names it.
  platform::DisplayRoute route = platform::DisplayRoute::x11;
  // Where the input the app's windows receive comes from; may be absent.
  const platform::ReceivedInput* received = nullptr;
};

class InstalledComputer : public bridge::Installed {
 public:
  // The tool host, for subsystems that add tools of their own.
  virtual Computer& computer() = 0;
  // Shows the privacy window at `pane` with every state read fresh.
  virtual void show_privacy(platform::PrivacyPane pane) = 0;
  // Whether the input the app's windows receive now is synthetic while the
  // tools act: the app's own questions then take no answer from it.
  virtual bool input_is_assistants() const = 0;
};

// `own_app_id` is this app's desktop-entry id: the app never blocks itself.
std::unique_ptr<InstalledComputer> install_computer_use(bridge::Host& host, ComputerPorts ports, std::string own_app_id,
                                                        ConnectorLinks connectors = {});

}  // namespace vesk::computer
