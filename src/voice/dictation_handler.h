#pragma once
// The "veskDictation" handler: status, permissions, start and stop, the
// microphone choice; transcripts and ends go to the page that started the
// recording as "vesk-dictation" events.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/page_events.h"
#include "bridge/request.h"
#include "bridge/settings.h"
#include "voice/dictation.h"
#include "voice/speaker.h"

namespace vesk::voice {

inline constexpr std::string_view kDictationDeviceKey = "dictation.inputDevice";

struct DictationServices {
  Dictation& dictation;
  Speaker& speaker;
  bridge::Settings& settings;
  std::function<std::string(std::string_view)> localized;
  std::function<bridge::WebViews()> views;
  // Plays a short named cue ("Tink" at the start, "Pop" at the end).
  std::function<void(std::string_view)> play_cue;
  // Shows the app's own privacy settings at the microphone.
  std::function<void()> open_microphone_settings;
};

class DictationHandler {
 public:
  explicit DictationHandler(DictationServices services);
  ~DictationHandler();

  void handle(const bridge::Request& request, platform::WebView* from, bridge::Reply reply);

 private:
  Json status(const std::string& language) const;
  void start(const bridge::Request& request, const std::string& language, platform::WebView* from,
             const bridge::Reply& reply);
  void device(const bridge::Request& request, const std::string& language, const bridge::Reply& reply);
  void send(const Json& detail);

  DictationServices s_;
  // The view that sent the last accepted "start"; never cleared.
  platform::WebView* dictation_view_ = nullptr;
  std::shared_ptr<DictationHandler*> self_;
};

}  // namespace vesk::voice
