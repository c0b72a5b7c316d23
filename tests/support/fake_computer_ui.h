/*
 * Stands in for the desktop's app and folder choosers and its privacy window, recording every
 * request with its callback so a test can inspect what was asked and later finish a chooser
 * itself. Nothing is answered on its own: a chooser stays open until the test calls answer_app()
 * or answer_folder(), which runs the callback at once rather than on a later loop turn.
 */
#pragma once
// Choosers the test answers, and a record of the privacy window's showings.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/computer_ui.h"

namespace vesk::testing {

class FakeComputerUi final : public platform::ComputerUi {
 public:
  struct AppChoice {
    platform::Window* parent = nullptr;
    std::vector<platform::InstalledApp> offered;
    std::function<void(std::optional<platform::InstalledApp>)> done;
  };
  struct FolderChoice {
    platform::Window* parent = nullptr;
    std::function<void(std::optional<std::string>)> done;
  };
  struct Shown {
    platform::PrivacyPane pane;
    platform::PrivacyState state;
  };

  std::vector<AppChoice> app_choices;
  std::vector<FolderChoice> folder_choices;
  std::vector<Shown> privacy_shown;

  void choose_app(platform::Window* parent, std::vector<platform::InstalledApp> apps,
                  std::function<void(std::optional<platform::InstalledApp>)> done) override {
    app_choices.push_back({parent, std::move(apps), std::move(done)});
  }
  void choose_folder(platform::Window* parent, std::function<void(std::optional<std::string>)> done) override {
    folder_choices.push_back({parent, std::move(done)});
  }
  void show_privacy(platform::PrivacyPane pane, const platform::PrivacyState& state) override {
    privacy_shown.push_back({pane, state});
  }

  // Closes the newest chooser with `choice` (nullopt: cancelled).
  void answer_app(std::optional<platform::InstalledApp> choice) {
    // Moves the callback out before calling it, leaving the entry in place without a callback, so
    // each answer needs its own chooser request, and at least one must be pending since back() on
    // an empty list is undefined.
    auto done = std::move(app_choices.back().done);
    done(std::move(choice));
  }
  void answer_folder(std::optional<std::string> choice) {
    auto done = std::move(folder_choices.back().done);
    done(std::move(choice));
  }
};

}  // namespace vesk::testing
