#pragma once
// The dictation cues, short tones made here and kept in the sound server's
// sample cache, so playing one is a single request the server mixes itself.
#include <cstdint>
#include <string_view>
#include <vector>

#include "linux/pulse_connection.h"
#include "platform/sounds.h"

namespace vesk::linux_ui {

class PulseCues final : public platform::Sounds {
 public:
  PulseCues();

  void play(std::string_view cue) override;

  // 44.1 kHz mono samples of a cue; empty for an unknown one.
  static std::vector<std::int16_t> tone(std::string_view cue);
  // The sample cache's name for a cue; nullptr for an unknown one.
  static const char* sample_name(std::string_view cue);

 private:
  static void upload(pa_context* context, const char* cue);

  // Last: its callbacks use the members above.
  PulseConnection connection_;
};

}  // namespace vesk::linux_ui
