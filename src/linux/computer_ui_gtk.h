#pragma once
// Computer use's own windows on GTK: a list of installed applications to
// block one of, a folder chooser, and the privacy window.
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "linux/glib_ptr.h"
#include "platform/computer_ui.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class GtkComputerUi final : public platform::ComputerUi {
 public:
  using Localized = std::function<std::string(std::string_view)>;

  GtkComputerUi(GtkApplication* app, Localized localized);
  ~GtkComputerUi() override;
  GtkComputerUi(const GtkComputerUi&) = delete;
  GtkComputerUi& operator=(const GtkComputerUi&) = delete;

  void choose_app(Window* parent, std::vector<InstalledApp> apps,
                  std::function<void(std::optional<InstalledApp>)> done) override;
  void choose_folder(Window* parent, std::function<void(std::optional<std::string>)> done) override;
  void show_privacy(PrivacyPane pane, const PrivacyState& state) override;

  // Where the privacy window's switches for the app's own answers (calendars,
  // reminders, location) send a change. Without it they only show.
  using ConsentChanger = std::function<void(PrivacyPane pane, bool allowed)>;
  void on_consent_changed(ConsentChanger changer) { consent_changed_ = std::move(changer); }
  // While `refused()` is true those switches take no change: each goes back.
  void refuse_changes_when(std::function<bool()> refused) { refused_ = std::move(refused); }

 private:
  GtkApplication* app_;
  Localized localized_;
  // A toplevel stays with GTK until destroyed: this ends it with the object.
  using ToplevelPtr = std::unique_ptr<GtkWidget, FreeWith<gtk_widget_destroy>>;
  ToplevelPtr privacy_;  // kept, hidden when closed
  GtkWidget* privacy_grid_ = nullptr;
  ConsentChanger consent_changed_;
  std::function<bool()> refused_;
};

}  // namespace vesk::linux_ui
