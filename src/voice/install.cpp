/*
 * Builds the voice feature and registers its page handlers with the host's router. Voice owns the
 * Speaker and the speech handler and, only when dictation ports are given, a Dictating pair of
 * engine and handler whose services close over the host. The router's handlers capture weak
 * pointers, so a request arriving after Voice is destroyed is ignored instead of reaching a freed
 * handler.
 */
#include "voice/install.h"

#include "voice/dictation_engine.h"
#include "voice/dictation_handler.h"
#include "voice/permissions.h"
#include "voice/speaker.h"
#include "voice/speech_handler.h"

namespace vesk::voice {

namespace {

struct Dictating {
  // Members are built in declaration order, so engine exists before the handler's services take a
  // reference to it; its Permissions come from the consent store and the prompt in the ports.
  Dictating(bridge::Host& host, Speaker& speaker, DictationPorts& ports)
      : engine(host.loop(), ports.capture, ports.recognizer, consent_permissions(ports.consent, ports.prompt)),
        handler(std::make_shared<DictationHandler>(DictationServices{
            .dictation = engine,
            .speaker = speaker,
            .settings = host.settings(),
            .localized = [h = &host](std::string_view key) { return h->localized(key); },
            .views = [h = &host] { return h->web_views(); },
            .play_cue =
                [sounds = ports.sounds](std::string_view cue) {
                  // The sounds player is optional; without one every cue is skipped.
                  if (sounds) sounds->play(cue);
                },
            .open_microphone_settings = ports.open_microphone_settings,
        })) {}

  DictationEngine engine;
  // Shared so the router's handler can tell it is gone.
  std::shared_ptr<DictationHandler> handler;
};

struct Voice final : InstalledVoice {
  Voice(bridge::Host& host, VoicePorts ports)
      : speaker(host.loop(), std::move(ports.speech)),
        speech(std::make_shared<SpeechHandler>(speaker, [h = &host] { return h->web_views(); })) {
    // Without dictation ports only speech is set up, and install_voice registers no
    // "veskDictation" handler.
    if (ports.dictation) dictating.emplace(host, speaker, *ports.dictation);
  }

  void stop_dictation() override {
    // Cancels rather than finishes the recording; does nothing when dictation was not installed.
    if (dictating) dictating->engine.stop(true);
  }
  void stop_speech() override { speaker.stop(); }

  Speaker speaker;
  std::shared_ptr<SpeechHandler> speech;
  std::optional<Dictating> dictating;
};

}  // namespace

std::unique_ptr<InstalledVoice> install_voice(bridge::Host& host, VoicePorts ports) {
  auto voice = std::make_unique<Voice>(host, std::move(ports));
  std::weak_ptr<SpeechHandler> weak = voice->speech;
  host.router().set_reply_handler("veskSpeech",
                                  [weak](const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
                                    if (auto speech = weak.lock()) speech->handle(request, from, reply);
                                  });
  if (voice->dictating) {
    std::weak_ptr<DictationHandler> dictation = voice->dictating->handler;
    host.router().set_reply_handler(
        "veskDictation", [dictation](const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
          if (auto handler = dictation.lock()) handler->handle(request, from, reply);
        });
  }
  return voice;
}

}  // namespace vesk::voice
