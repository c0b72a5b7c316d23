#pragma once
// Keeps the session from going idle while the assistant works: the desktop's
// screen-saver inhibitor over D-Bus, or GTK's own inhibitor where no such
// service answers.
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "linux/gobject_ptr.h"
#include "platform/power.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

class IdleInhibitor final : public platform::Power {
 public:
  explicit IdleInhibitor(GtkApplication* app);
  ~IdleInhibitor() override;
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  std::optional<InhibitId> inhibit(const std::string& reason) override;
  void release(InhibitId id) override;

 private:
  // A hold is asked of the screen saver first; `asking` until it answers.
  enum class Through { asking, screen_saver, gtk, nothing };
  struct Hold {
    Through through;
    guint32 cookie;
    std::string reason;
  };
  struct Asking;

  static void on_inhibited(GObject* source, GAsyncResult* result, gpointer data);
  void answered(InhibitId id, std::optional<guint32> cookie);
  void gtk_inhibit(Hold& hold);

  GtkApplication* app_;
  GObjectPtr<GDBusConnection> bus_;
  std::map<InhibitId, Hold> holds_;
  InhibitId next_id_ = 1;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::linux_ui
