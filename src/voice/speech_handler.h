#pragma once
// The "veskSpeech" handler: the page starts and stops speech, and hears
// through "vesk-speech" when an utterance ended.
#include <functional>

#include "bridge/page_events.h"
#include "bridge/request.h"
#include "platform/web_view.h"
#include "voice/speaker.h"

namespace vesk::voice {

class SpeechHandler {
 public:
  // `views` gives the live web views; an event for a view no longer among
  // them is dropped.
  SpeechHandler(Speaker& speaker, std::function<bridge::WebViews()> views);
  ~SpeechHandler();

  void handle(const bridge::Request& request, platform::WebView* from, const bridge::Reply& reply);

 private:
  void send(const std::string& id, bool finished);

  Speaker& speaker_;
  std::function<bridge::WebViews()> views_;
  // The view that sent the last accepted "speak".
  platform::WebView* speech_view_ = nullptr;
  std::shared_ptr<SpeechHandler*> self_;
};

}  // namespace vesk::voice
