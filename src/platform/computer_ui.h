#pragma once
// The few windows computer use shows of its own: the app and folder choosers
// behind "block", and the privacy window that says what this session lets the
// assistant do.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/apps.h"
#include "platform/window.h"

namespace vesk::platform {

// The permissions the privacy window lists, in its order.
enum class PrivacyPane {
  accessibility,
  screen_recording,
  full_disk_access,
  calendars,
  reminders,
  location_services,
  microphone,
  speech_recognition
};

struct PrivacyState {
  bool accessibility = false;
  bool screen_recording = false;
  bool full_disk_access = false;
  // The person's own answers kept by the app: "allowed", "denied" or
  // "not-asked".
  std::string events = "not-asked";
  std::string reminders = "not-asked";
  std::string location = "not-asked";
  std::string microphone = "not-asked";
  std::string speech = "not-asked";
};

class ComputerUi {
 public:
  virtual ~ComputerUi() = default;

  // Lets the person pick one of `apps` to block. Modal to `parent`, or to the
  // whole application when there is none. `done` runs once, on the main
  // thread and after this call returns, with the choice or nullopt.
  virtual void choose_app(Window* parent, std::vector<InstalledApp> apps,
                          std::function<void(std::optional<InstalledApp>)> done) = 0;

  // Lets the person pick one folder to block; `done` as above, with the
  // folder's absolute path.
  virtual void choose_folder(Window* parent, std::function<void(std::optional<std::string>)> done) = 0;

  // Shows (or brings forward and refreshes) the privacy window with `pane`
  // marked as the one the person was sent to.
  virtual void show_privacy(PrivacyPane pane, const PrivacyState& state) = 0;
};

}  // namespace vesk::platform
