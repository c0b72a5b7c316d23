#pragma once
// Puts voice into the shell: the "veskSpeech" handler on the desktop's
// speech synthesizer, the "veskDictation" handler on its microphones and
// recognizer, and the stop controls other parts call.
#include <functional>
#include <memory>

#include "bridge/consent_store.h"
#include "bridge/host.h"
#include "platform/audio_capture.h"
#include "platform/consent_prompt.h"
#include "platform/sounds.h"
#include "platform/speech_output.h"
#include "platform/speech_recognizer.h"
#include "voice/voice_control.h"

namespace vesk::voice {

// Dictation needs all of these; without any of them only speech is
// installed. The references must outlive what install_voice returns.
struct DictationPorts {
  platform::AudioCapture& capture;
  platform::SpeechRecognizer& recognizer;
  bridge::ConsentStore& consent;
  platform::ConsentPrompt& prompt;
  platform::Sounds* sounds = nullptr;
  // Shows the app's privacy window at the microphone.
  std::function<void()> open_microphone_settings;
};

struct VoicePorts {
  std::shared_ptr<platform::SpeechOutput> speech;
  std::optional<DictationPorts> dictation;
};

// Kept alive by the shell; the VoiceControl side is what the device reset
// and the quick chat hand-over call.
class InstalledVoice : public bridge::Installed, public VoiceControl {};

std::unique_ptr<InstalledVoice> install_voice(bridge::Host& host, VoicePorts ports);

}  // namespace vesk::voice
