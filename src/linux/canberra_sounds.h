#pragma once
// Cues from the freedesktop sound theme, played by libcanberra through the
// sound server.
#include <memory>
#include <string_view>

#include "platform/sounds.h"

struct ca_context;

namespace vesk::linux_ui {

class CanberraSounds final : public platform::Sounds {
 public:
  CanberraSounds();
  ~CanberraSounds() override;

  void play(std::string_view cue) override;

  // The theme's event id a cue plays; nullptr for an unknown cue.
  static const char* event_id(std::string_view cue);

 private:
  struct Close {
    void operator()(::ca_context* c) const;
  };
  std::unique_ptr<ca_context, Close> context_;
};

}  // namespace vesk::linux_ui
