#include "linux/canberra_sounds.h"

#include <canberra.h>

namespace vesk::linux_ui {

void CanberraSounds::Close::operator()(ca_context* c) const { ca_context_destroy(c); }

CanberraSounds::CanberraSounds() {
  ca_context* c = nullptr;
  if (ca_context_create(&c) == CA_SUCCESS) {
    context_.reset(c);
    ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Vesk", CA_PROP_APPLICATION_ID, "app.vesk.desktop", nullptr);
  }
}

CanberraSounds::~CanberraSounds() = default;

const char* CanberraSounds::event_id(std::string_view cue) {
  // A light tick when listening starts, a soft pop when it ends.
  if (cue == "Tink") return "audio-volume-change";
  if (cue == "Pop") return "message";
  return nullptr;
}

void CanberraSounds::play(std::string_view cue) {
  const char* id = event_id(cue);
  if (!context_ || !id) return;
  // Asynchronous: libcanberra hands the sound to the server and returns.
  ca_context_play(context_.get(), 0, CA_PROP_EVENT_ID, id, CA_PROP_EVENT_DESCRIPTION, "Dictation", nullptr);
}

}  // namespace vesk::linux_ui
