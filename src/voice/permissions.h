#pragma once
// The microphone and speech-recognition permissions on a desktop that keeps
// none: the person's answers live in the app's consent store and are asked
// for in the app's own dialog, microphone first.
#include "bridge/consent_store.h"
#include "platform/consent_prompt.h"
#include "voice/dictation_engine.h"

namespace vesk::voice {

inline constexpr const char* kMicrophoneConsent = "microphone";
inline constexpr const char* kSpeechConsent = "speech";

// "request" asks only for what has not been answered yet; `done` runs once,
// after the last answer (at once when both are known). Both must outlive
// what this returns.
Permissions consent_permissions(bridge::ConsentStore& consent, platform::ConsentPrompt& prompt);

}  // namespace vesk::voice
