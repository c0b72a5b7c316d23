/*
 * Answers the page's dictation requests by operation name, reading state from the dictation
 * service and the settings and replying with a status object. A "start" records the requesting
 * view, silences any speech and installs callbacks on the dictation service that forward each
 * transcript and the recording's end to that view as "vesk-dictation" events. Every asynchronous
 * callback holds a weak copy of self_, so a report that arrives after the handler is destroyed is
 * dropped, and the destructor also clears the service callbacks. The chosen microphone is kept
 * under kDictationDeviceKey and read again at each start.
 */
#include "voice/dictation_handler.h"

#include <algorithm>

#include "voice/patterns.h"

namespace vesk::voice {

namespace {

constexpr const char* kInvalid = "Invalid dictation operation";

// True only for a non-null view that is still one of the three live views; a view that has closed
// no longer matches, so events meant for it are dropped.
bool alive(const bridge::WebViews& views, const platform::WebView* view) {
  return view && (view == views.workspace || view == views.settings || view == views.quick);
}

}  // namespace

DictationHandler::DictationHandler(DictationServices services)
    : s_(std::move(services)), self_(std::make_shared<DictationHandler*>(this)) {}

DictationHandler::~DictationHandler() { s_.dictation.set_callbacks(nullptr, nullptr); }

// Builds the snapshot each successful reply carries: permission states, on-device support for
// `language`, whether a recording runs, the stored device uid (empty when none is set) and the
// current input devices as id/name pairs.
Json DictationHandler::status(const std::string& language) const {
  Json devices = Json::array();
  for (const auto& d : s_.dictation.input_devices()) devices.push_back(Json{{"id", d.uid}, {"name", d.name}});
  return Json{{"microphone", s_.dictation.microphone_state()},
              {"speech", s_.dictation.speech_state()},
              {"onDevice", s_.dictation.on_device_supported(language)},
              {"running", s_.dictation.running()},
              {"device", s_.settings.get_string(kDictationDeviceKey).value_or("")},
              {"devices", std::move(devices)}};
}

void DictationHandler::handle(const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
  const auto operation = bridge::field(request, "operation").value_or("");
  auto language = bridge::field(request, "language");
  // A missing or malformed language, such as "english" or "e", becomes "en-US", and every
  // operation below uses the checked value.
  if (!language || !is_language_identifier(*language)) language = "en-US";

  if (operation == "status") return reply.value(status(*language));
  if (operation == "request") {
    std::weak_ptr<DictationHandler*> weak = self_;
    // Without the handler any more, the reply carries nothing.
    s_.dictation.request_access([weak, reply, language = *language] {
      if (auto self = weak.lock()) return reply.value((*self)->status(language));
      reply.empty();
    });
    return;
  }
  if (operation == "start") return start(request, *language, from, reply);
  if (operation == "stop") {
    // Only the exact string "true" cancels; any other value or a missing field stops normally, and
    // the status read afterwards reflects what stop left.
    s_.dictation.stop(bridge::field(request, "cancel") == "true");
    return reply.value(status(*language));
  }
  if (operation == "device") return device(request, *language, reply);
  if (operation == "settings") {
    // Opening the settings is optional; without that service the request still replies with the
    // status.
    if (s_.open_microphone_settings) s_.open_microphone_settings();
    return reply.value(status(*language));
  }
  reply.error(kInvalid);
}

void DictationHandler::start(const bridge::Request& request, const std::string& language, platform::WebView* from,
                             const bridge::Reply& reply) {
  const auto views = s_.views();
  // Only the workspace and quick views may dictate; the settings view and unknown senders are
  // refused.
  if (!from || (from != views.workspace && from != views.quick)) {
    reply.error("Dictation is not available here");
    return;
  }
  // Recorded before the service is started, so even a start that fails leaves this view as the
  // target of later events.
  dictation_view_ = from;
  s_.speaker.stop();
  const bool cues = bridge::field(request, "cues") == "true";
  std::weak_ptr<DictationHandler*> weak = self_;
  // Replacing the callbacks on each start aims transcripts and ends at the newest requester; the
  // end callback plays "Pop" only when this start asked for cues, and puts a localized message
  // into the event's "error" field.
  s_.dictation.set_callbacks(
      [weak](const std::string& text, bool final) {
        if (auto self = weak.lock()) (*self)->send(Json{{"text", text}, {"final", final}});
      },
      [weak, cues](const std::optional<std::string>& message) {
        auto self = weak.lock();
        if (!self) return;
        auto& h = **self;
        if (cues && h.s_.play_cue) h.s_.play_cue("Pop");
        Json detail{{"ended", true}};
        if (message) detail["error"] = h.s_.localized(*message);
        h.send(detail);
      });
  const auto device = s_.settings.get_string(kDictationDeviceKey).value_or("");
  // A returned message means no recording began; it is localized and sent as the error, and no
  // start cue plays.
  if (auto message = s_.dictation.start(language, device)) {
    reply.error(s_.localized(*message));
    return;
  }
  if (cues && s_.play_cue) s_.play_cue("Tink");
  reply.value(status(language));
}

void DictationHandler::device(const bridge::Request& request, const std::string& language, const bridge::Reply& reply) {
  const auto uid = bridge::field(request, "device").value_or("");
  // An empty or missing uid clears the choice; a non-empty uid must match a currently listed
  // device, otherwise the request is refused and nothing is saved.
  if (uid.empty()) {
    s_.settings.remove(kDictationDeviceKey);
  } else {
    const auto devices = s_.dictation.input_devices();
    if (std::ranges::none_of(devices, [&](const InputDevice& d) { return d.uid == uid; })) {
      reply.error(kInvalid);
      return;
    }
    s_.settings.set(kDictationDeviceKey, uid);
  }
  reply.value(status(language));
}

void DictationHandler::send(const Json& detail) {
  if (!alive(s_.views(), dictation_view_)) return;
  bridge::send_json_event(dictation_view_, "vesk-dictation", detail);
}

}  // namespace vesk::voice
