// The reset of this computer: the shell forgets every setting and all site
// data and starts the web app afresh, as if just installed. Credentials and
// the person's privacy answers stay. Every step runs even when one before it
// failed.
#include "presence/presence.h"

namespace vesk::presence {

void Presence::reset_device() {
  // 1: nothing keeps listening, speaking or floating.
  if (voice_) {
    voice_->stop_dictation();
    voice_->stop_speech();
  }
  if (quick_) quick_->hide();

  // 2: an error here leaves the entry; the reset goes on.
  if (ports_.login_item.status() == platform::LoginItemStatus::Enabled) (void)ports_.login_item.set_enabled(false);

  // 3-4: registered defaults stay in force, so the presence switches and
  // automatic updates read as on again.
  host_.settings().remove_all();
  badge_text_.clear();
  ports_.badge.set("");
  if (views_) views_->badge_changed("");

  // 5-6
  apply_appearance("system", nullptr);
  if (views_) {
    views_->update_status_item();
    views_->update_floating_button();
    views_->apply_hot_keys();
  }

  // 7
  shell_.forget_settings();

  // 8: the pages start afresh once their stored data is gone.
  ports_.site_data.clear_all([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    const auto views = host_.web_views();
    if (views.quick) views.quick->reload();
    if (views.workspace) views.workspace->load("vesk://app/");
    shell_.show_workspace();
  });
}

}  // namespace vesk::presence
