#include "voice/install.h"

#include "voice/speaker.h"
#include "voice/speech_handler.h"

namespace vesk::voice {

namespace {

struct Voice final : InstalledVoice {
  Voice(bridge::Host& host, VoicePorts ports)
      : speaker(host.loop(), std::move(ports.speech)),
        speech(std::make_shared<SpeechHandler>(speaker, [h = &host] { return h->web_views(); })) {}

  void stop_dictation() override {}
  void stop_speech() override { speaker.stop(); }

  Speaker speaker;
  // Shared so the router's handler can tell it is gone.
  std::shared_ptr<SpeechHandler> speech;
};

}  // namespace

std::unique_ptr<InstalledVoice> install_voice(bridge::Host& host, VoicePorts ports) {
  auto voice = std::make_unique<Voice>(host, std::move(ports));
  std::weak_ptr<SpeechHandler> weak = voice->speech;
  host.router().set_reply_handler("veskSpeech",
                                  [weak](const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
                                    if (auto speech = weak.lock()) speech->handle(request, from, reply);
                                  });
  return voice;
}

}  // namespace vesk::voice
