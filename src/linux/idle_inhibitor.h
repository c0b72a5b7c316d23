#pragma once
// Keeps the session from going idle while the assistant works: the desktop's
// screen-saver inhibitor over D-Bus, or GTK's own inhibitor where no such
// service answers.
#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <string>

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
  enum class Through { screen_saver, gtk };
  struct Hold {
    Through through;
    guint32 cookie;
  };

  std::optional<guint32> screen_saver_inhibit(const std::string& reason);

  GtkApplication* app_;
  GDBusConnection* bus_ = nullptr;
  std::map<InhibitId, Hold> holds_;
  InhibitId next_id_ = 1;
};

}  // namespace vesk::linux_ui
