// "veskPresence": the menu bar, floating button and login switches of the
// settings page, and the reset of this computer.
#include "bridge/page_events.h"
#include "presence/presence.h"

namespace vesk::presence {

namespace {

// A status value outside the four cases falls through the switch to "unavailable", the same word
// as Unavailable.
const char* status_word(platform::LoginItemStatus status) {
  switch (status) {
    case platform::LoginItemStatus::NotRegistered: return "not-registered";
    case platform::LoginItemStatus::Enabled: return "enabled";
    case platform::LoginItemStatus::RequiresApproval: return "requires-approval";
    case platform::LoginItemStatus::Unavailable: return "unavailable";
  }
  return "unavailable";
}

}  // namespace

// Built fresh from the login item and the settings on each call, so every reply carries the state
// at that moment.
Json Presence::presence_state() const {
  return Json{{"startup", status_word(ports_.login_item.status())},
              {"menuBar", host_.settings().get_bool(bridge::keys::kMenuBar)},
              {"floatingButton", host_.settings().get_bool(bridge::keys::kFloatingButton)}};
}

void Presence::presence_request(const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
  const auto operation = bridge::field(request, "operation");
  // Operations are matched as exact strings; anything else, including a missing field, ends in the
  // error at the bottom.
  if (operation == "read") return reply.value(presence_state());
  if (operation == "login-items") {
    ports_.login_item.open_settings();
    return reply.value(presence_state());
  }
  if (operation == "write") return write_presence(request, from, std::move(reply));
  if (operation == "reset") {
    const auto* settings_view = host_.web_views().settings;
    // A reset request with no sender view, or from any view other than the settings page, is
    // refused before anything changes.
    if (!from || from != settings_view) return reply.error("Only Settings resets this Mac");
    reply.value(true);
    // On a later turn, so the answer reaches the settings page before its
    // window closes.
    host_.loop().post([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) reset_device();
    });
    return;
  }
  reply.error("Invalid presence operation");
}

void Presence::write_presence(const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
  const auto value = bridge::field(request, "value");
  // Only the exact words "true" and "false" pass; "1" or "TRUE" are refused before the key is
  // looked at.
  if (value != "true" && value != "false") return reply.error("Invalid presence value");
  const bool on = value == "true";
  const auto key = bridge::field(request, "key");
  if (key == "startup") {
    // A failed login item change answers with the localized error and broadcasts nothing; the menu
    // bar and floating-button switches are stored without checking the write.
    if (!ports_.login_item.set_enabled(on)) return reply.error(host_.localized("macOS did not change the login item."));
  } else if (key == "menuBar") {
    host_.settings().set(bridge::keys::kMenuBar, on);
    if (views_) views_->update_status_item();
  } else if (key == "floatingButton") {
    host_.settings().set(bridge::keys::kFloatingButton, on);
    if (views_) views_->update_floating_button();
  } else {
    return reply.error("Invalid presence key");
  }
  reply.value(presence_state());
  // Every page except the sender hears of the change; the sender already has the new state in its
  // reply.
  bridge::broadcast(host_.web_views(), "vesk-presence-changed", from);
}

}  // namespace vesk::presence
