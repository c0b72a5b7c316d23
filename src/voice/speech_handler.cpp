/*
 * Validates the page's speak and stop requests and drives the shared Speaker, reporting each
 * utterance's end to the view that sent the latest accepted speak as a "vesk-speech" event. The
 * end callback holds a weak reference to self_ and the destructor clears it, so ends reported
 * after the handler is gone reach nobody.
 */
#include "voice/speech_handler.h"

#include "base/text.h"
#include "voice/patterns.h"

namespace vesk::voice {

namespace {

// The limit is counted in the units utf16_length returns, not in bytes.
constexpr std::size_t kMaxTextUnits = 20000;
constexpr const char* kDefaultLanguage = "en-US";

bool alive(const bridge::WebViews& views, const platform::WebView* view) {
  return view && (view == views.workspace || view == views.settings || view == views.quick);
}

}  // namespace

SpeechHandler::SpeechHandler(Speaker& speaker, std::function<bridge::WebViews()> views)
    : speaker_(speaker), views_(std::move(views)), self_(std::make_shared<SpeechHandler*>(this)) {}

SpeechHandler::~SpeechHandler() { speaker_.set_on_end(nullptr); }

void SpeechHandler::handle(const bridge::Request& request, platform::WebView* from, const bridge::Reply& reply) {
  const auto operation = bridge::field(request, "operation");
  // Stop needs no other fields and replies true even when nothing was speaking.
  if (operation == "stop") {
    speaker_.stop();
    reply.value(true);
    return;
  }
  if (operation != "speak") {
    reply.error("Invalid speech operation");
    return;
  }
  const auto text = bridge::field(request, "text");
  const auto id = bridge::field(request, "id");
  // Text that is missing or that utf16_length cannot measure leaves units empty and is refused, as
  // are empty text, text over 20000 units and a missing or malformed id.
  const auto units = text ? utf16_length(*text) : std::nullopt;
  // The speech service takes text up to its first NUL: text holding one
  // would not be spoken as the page asked.
  if (!units || *units == 0 || *units > kMaxTextUnits || text->find('\0') != std::string::npos || !id ||
      !is_utterance_id(*id)) {
    reply.error("Invalid speech request");
    return;
  }
  auto language = bridge::field(request, "language");
  if (!language || !is_language_identifier(*language)) language = kDefaultLanguage;

  std::weak_ptr<SpeechHandler*> weak = self_;
  // Set again on each speak, replacing whatever callback the Speaker had before.
  speaker_.set_on_end([weak](const std::string& ended, bool finished) {
    if (auto self = weak.lock()) (*self)->send(ended, finished);
  });
  // An utterance this stops reports its end to the view of the request before.
  speaker_.speak(*text, *language, *id);
  // Changed only after a valid speak; a refused request leaves the previous view in place.
  speech_view_ = from;
  reply.value(true);
}

void SpeechHandler::send(const std::string& id, bool finished) {
  if (!alive(views_(), speech_view_)) return;
  bridge::send_json_event(speech_view_, "vesk-speech", Json{{"id", id}, {"finished", finished}});
}

}  // namespace vesk::voice
