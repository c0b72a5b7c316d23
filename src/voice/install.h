#pragma once
// Puts voice into the shell: the "veskSpeech" handler on the desktop's
// speech synthesizer, and the stop controls other parts call.
#include <memory>

#include "bridge/host.h"
#include "platform/speech_output.h"
#include "voice/voice_control.h"

namespace vesk::voice {

struct VoicePorts {
  std::shared_ptr<platform::SpeechOutput> speech;
};

// Kept alive by the shell; the VoiceControl side is what the device reset
// and the quick chat hand-over call.
class InstalledVoice : public bridge::Installed, public VoiceControl {};

std::unique_ptr<InstalledVoice> install_voice(bridge::Host& host, VoicePorts ports);

}  // namespace vesk::voice
