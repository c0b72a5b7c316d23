/*
 * Keeps the person's microphone and speech answers in the consent store and asks for them through
 * the app's prompt. The request chain asks the microphone question first and only then the speech
 * question, skipping each one already answered, so `done` runs after the last answer.
 */
#include "voice/permissions.h"

#include <memory>

namespace vesk::voice {

namespace {

// Asks for `kind` when `name` has no answer yet, keeps the answer, then
// goes on with `next`.
void ask_if_unanswered(bridge::ConsentStore& consent, platform::ConsentPrompt& prompt, platform::ConsentKind kind,
                       const char* name, std::function<void()> next) {
  if (consent.state(name) != bridge::ConsentStore::kNotAsked) {
    next();
    return;
  }
  // The store is captured by reference and must outlive the prompt's answer; the answer is stored
  // before `next` runs, so a later state() call already sees it.
  prompt.ask(kind, [&consent, name, next = std::move(next)](bool allowed) {
    consent.set(name, allowed);
    next();
  });
}

}  // namespace

Permissions consent_permissions(bridge::ConsentStore& consent, platform::ConsentPrompt& prompt) {
  Permissions p;
  p.microphone = [&consent] { return consent.state(kMicrophoneConsent); };
  p.speech = [&consent] { return consent.state(kSpeechConsent); };
  p.request = [&consent, &prompt](std::function<void()> done) {
    ask_if_unanswered(consent, prompt, platform::ConsentKind::microphone, kMicrophoneConsent,
                      [&consent, &prompt, done = std::move(done)]() mutable {
                        ask_if_unanswered(consent, prompt, platform::ConsentKind::speech, kSpeechConsent,
                                          std::move(done));
                      });
  };
  return p;
}

}  // namespace vesk::voice
