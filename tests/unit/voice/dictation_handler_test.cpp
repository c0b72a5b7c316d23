/*
 * Tests DictationHandler by posting bridge requests as if they came from a page view, then
 * checking the reply, the engine's calls, the cues played and the scripts sent back to views.
 * FakeDictation stands in for the recording engine. The test calls its stored on_text and on_end
 * callbacks by hand to play the recognizer's reports, and reads its starts and stops lists to see
 * what the handler asked for. The fixture builds the handler from the engine, a Speaker over a
 * fake speech output, the host settings, and lambdas that prefix localized keys with "L:", list
 * the host views, collect cue names and count settings openings. Each post runs synchronously
 * through handle, and the reply is captured in a shared Answer.
 */
#include "voice/dictation_handler.h"

#include <gtest/gtest.h>

#include "bridge/page_events.h"
#include "fake_speech_output.h"
#include "support/fake_host.h"

namespace vesk::voice {
namespace {

// An engine whose recording the test drives by hand.
class FakeDictation : public Dictation {
 public:
  std::string microphone_state() const override { return "allowed"; }
  std::string speech_state() const override { return "not-asked"; }
  // Only "en-US" counts as on-device, so a test can read from onDevice which language the handler
  // settled on.
  bool on_device_supported(const std::string& language) const override { return language == "en-US"; }
  // The callback is kept rather than called, so the test decides when the access answers arrive,
  // or whether the handler is already gone by then.
  void request_access(std::function<void()> done) override { pending_access = std::move(done); }
  std::vector<InputDevice> input_devices() const override { return devices; }
  bool running() const override { return is_running; }
  void set_callbacks(OnText text, OnEnd end) override {
    on_text = std::move(text);
    on_end = std::move(end);
  }
  // Every call is recorded, refused ones included.
  std::optional<std::string> start(const std::string& language, const std::string& device) override {
    starts.emplace_back(language, device);
    // An engine that is already running first reports an end with no error, before the refusal
    // check, as if the old recording ended for the new one.
    if (is_running && on_end) on_end(std::nullopt);
    // A refusal is returned with is_running left as it was.
    if (refuse) return refuse;
    is_running = true;
    return std::nullopt;
  }
  // Without cancel only the call is recorded and is_running stays true, so the handler has to wait
  // for a later on_end. With cancel the recording ends at once and the end is reported.
  void stop(bool cancel) override {
    stops.push_back(cancel);
    if (cancel) {
      is_running = false;
      if (on_end) on_end(std::nullopt);
    }
  }

  // Two devices, so choosing the second one differs from taking the first.
  std::vector<InputDevice> devices{{"mic-a", "Microphone A"}, {"mic-b", "USB Mic"}};
  bool is_running = false;
  std::optional<std::string> refuse;
  std::function<void()> pending_access;
  std::vector<std::pair<std::string, std::string>> starts;
  std::vector<bool> stops;
  OnText on_text;
  OnEnd on_end;
};

// Builds the page script for one vesk-dictation event, which is the form the handler's events take
// in a view's scripts list.
std::string event(const Json& detail) { return *bridge::json_event_script("vesk-dictation", detail); }

struct DictationHandlerTest : ::testing::Test {
  DictationHandlerTest() {
    // Registering the quick chat view makes it a permitted source; one test sets this to nullptr
    // to act as if the view had closed.
    host.views.quick = &quick;
    speaker.set_on_end([this](const std::string& id, bool finished) { speech_ends.emplace_back(id, finished); });
  }
  // Every body value is read with get<std::string>, so flags must be posted as strings such as
  // "true". The reply lambda counts its calls, so a test can tell an unanswered request (calls 0)
  // from an empty reply.
  std::shared_ptr<testing::FakeHost::Answer> post(Json body, platform::WebView* from) {
    bridge::Request request;
    for (auto& [k, v] : body.items()) request[k] = v.get<std::string>();
    auto answer = std::make_shared<testing::FakeHost::Answer>();
    handler->handle(request, from, bridge::Reply([answer](std::optional<Json> v, std::optional<std::string> e) {
                      ++answer->calls;
                      answer->value = std::move(v);
                      answer->error = std::move(e);
                    }));
    return answer;
  }

  testing::FakeHost host;
  testing::FakeWebView quick{"vesk://app/#/quick"};
  FakeDictation engine;
  std::shared_ptr<testing::FakeSpeechOutput> output = std::make_shared<testing::FakeSpeechOutput>();
  Speaker speaker{host.loop_, output};
  std::vector<std::pair<std::string, bool>> speech_ends;
  std::vector<std::string> cues;
  int settings_opened = 0;
  // Declared last, so every member the services refer to is already built. The localizer turns "X"
  // into "L:X", which lets tests see which messages went through it.
  std::unique_ptr<DictationHandler> handler = std::make_unique<DictationHandler>(
      DictationServices{engine, speaker, host.settings_, [](std::string_view key) { return "L:" + std::string(key); },
                        [this] { return host.views; }, [this](std::string_view cue) { cues.emplace_back(cue); },
                        [this] { ++settings_opened; }});
};

// fr-FR gives onDevice false because the fake supports only en-US. The device comes from the
// stored setting, and devices lists both entries in order.
TEST_F(DictationHandlerTest, StatusMapHoldsEveryKey) {
  host.settings_.set(kDictationDeviceKey, "mic-b");
  auto answer = post(Json{{"operation", "status"}, {"language", "fr-FR"}}, &host.workspace);
  EXPECT_EQ(answer->value, (Json{{"microphone", "allowed"},
                                 {"speech", "not-asked"},
                                 {"onDevice", false},
                                 {"running", false},
                                 {"device", "mic-b"},
                                 {"devices", Json::array({Json{{"id", "mic-a"}, {"name", "Microphone A"}},
                                                          Json{{"id", "mic-b"}, {"name", "USB Mic"}}})}}));
}

// "english", "en_US" and the empty string all fall back to en-US, which shows in onDevice and in
// the language passed to start.
TEST_F(DictationHandlerTest, UnusableLanguagesCountAsEnglish) {
  for (const char* language : {"english", "en_US", ""}) {
    auto answer = post(Json{{"operation", "start"}, {"language", language}}, &host.workspace);
    EXPECT_EQ((*answer->value)["onDevice"], true) << language;
    EXPECT_EQ(engine.starts.back().first, "en-US") << language;
  }
}

// A missing operation is refused with the same message as an unknown one, and names are matched
// case-sensitively.
TEST_F(DictationHandlerTest, UnknownOperationsAreRefused) {
  for (Json body : {Json::object(), Json{{"operation", "begin"}}, Json{{"operation", "START"}}})
    EXPECT_EQ(post(body, &host.workspace)->error, "Invalid dictation operation") << body.dump();
}

// The settings view is refused before the engine is touched. The second refusal, made while quick
// chat is recording, must leave that recording running.
TEST_F(DictationHandlerTest, StartOnlyFromTheWorkspaceAndQuickChat) {
  auto refused = post(Json{{"operation", "start"}}, &host.settings_view);
  EXPECT_EQ(refused->error, "Dictation is not available here");
  EXPECT_TRUE(engine.starts.empty());
  EXPECT_EQ(post(Json{{"operation", "start"}}, &quick)->value->at("running"), true);
  EXPECT_EQ(post(Json{{"operation", "start"}}, &host.settings_view)->error, "Dictation is not available here");
  EXPECT_TRUE(engine.is_running) << "a refused start leaves the recording alone";
}

// With cues "true", Tink plays on start and Pop on the end. The end's error text goes through the
// localizer, and every event goes to the workspace that started the recording.
TEST_F(DictationHandlerTest, CuesAndEventsOfARecording) {
  auto answer = post(Json{{"operation", "start"}, {"cues", "true"}}, &host.workspace);
  EXPECT_EQ(answer->value->at("running"), true);
  EXPECT_EQ(cues, (std::vector<std::string>{"Tink"}));
  engine.on_text("hello", false);
  engine.on_text("hello world", true);
  // is_running is cleared before on_end, the order in which an engine ends.
  engine.is_running = false;
  engine.on_end(std::string("Dictation stopped."));
  EXPECT_EQ(cues, (std::vector<std::string>{"Tink", "Pop"}));
  EXPECT_EQ(host.workspace.scripts,
            (std::vector<std::string>{event(Json{{"text", "hello"}, {"final", false}}),
                                      event(Json{{"text", "hello world"}, {"final", true}}),
                                      event(Json{{"ended", true}, {"error", "L:Dictation stopped."}})}));
}

// A refused start replies with the localized refusal as its error and plays no cue. A start
// without cues stays silent even when its recording ends.
TEST_F(DictationHandlerTest, WithoutCuesNoSoundAndARefusedStartRepliesTheMessage) {
  engine.refuse = "Speech recognition is not available right now.";
  auto answer = post(Json{{"operation", "start"}, {"cues", "yes"}}, &host.workspace);
  EXPECT_EQ(answer->error, "L:Speech recognition is not available right now.");
  EXPECT_TRUE(cues.empty());
  engine.refuse.reset();
  post(Json{{"operation", "start"}}, &host.workspace);
  engine.on_end(std::nullopt);
  EXPECT_TRUE(cues.empty());
}

// The fake's start reports the old recording's end inside the new start. That event goes to quick,
// the newest view, and its Pop follows the new request's cue choice, since the first start had
// none. Pop comes before Tink.
TEST_F(DictationHandlerTest, StartDuringARecordingEndsTheOldOneAtTheNewViewBeforeReplying) {
  post(Json{{"operation", "start"}}, &host.workspace);
  auto answer = post(Json{{"operation", "start"}, {"cues", "true"}}, &quick);
  EXPECT_EQ(quick.scripts, (std::vector<std::string>{event(Json{{"ended", true}})}));
  EXPECT_EQ(cues, (std::vector<std::string>{"Pop", "Tink"}));
  EXPECT_TRUE(host.workspace.scripts.empty());
  EXPECT_EQ(answer->value->at("running"), true);
}

// Starting dictation stops speech. Speaker reports u1 as not finished at once, without any loop
// run.
TEST_F(DictationHandlerTest, StartStopsSpeech) {
  speaker.speak("hi", "en-US", "u1");
  post(Json{{"operation", "start"}}, &host.workspace);
  EXPECT_EQ(speech_ends, (std::vector<std::pair<std::string, bool>>{{"u1", false}}));
}

// cancel "no" leaves running true until the engine reports. cancel "true" ends at once and sends
// exactly one ended event, with no error.
TEST_F(DictationHandlerTest, StopWithAndWithoutCancel) {
  post(Json{{"operation", "start"}}, &host.workspace);
  auto kept = post(Json{{"operation", "stop"}, {"cancel", "no"}}, &host.workspace);
  EXPECT_EQ(kept->value->at("running"), true) << "running until the recognizer's last report";
  auto cancelled = post(Json{{"operation", "stop"}, {"cancel", "true"}}, &host.workspace);
  EXPECT_EQ(cancelled->value->at("running"), false);
  EXPECT_EQ(engine.stops, (std::vector<bool>{false, true}));
  EXPECT_EQ(host.workspace.scripts, (std::vector<std::string>{event(Json{{"ended", true}})}));
}

// The id must match a listed device exactly, so "MIC-B" is refused and the setting keeps "mic-b".
// A device request without an id removes the setting and replies "".
TEST_F(DictationHandlerTest, DeviceChoice) {
  EXPECT_EQ(post(Json{{"operation", "device"}, {"device", "mic-b"}}, &host.workspace)->value->at("device"), "mic-b");
  EXPECT_EQ(post(Json{{"operation", "device"}, {"device", "MIC-B"}}, &host.workspace)->error,
            "Invalid dictation operation");
  EXPECT_EQ(host.settings_.get_string(kDictationDeviceKey), "mic-b");
  post(Json{{"operation", "start"}}, &host.workspace);
  EXPECT_EQ(engine.starts.back().second, "mic-b");
  EXPECT_EQ(post(Json{{"operation", "device"}}, &host.workspace)->value->at("device"), "");
  EXPECT_FALSE(host.settings_.has(kDictationDeviceKey));
}

// The target view is looked up through the views lambda when the event arrives, so a closed quick
// view receives nothing.
TEST_F(DictationHandlerTest, EventsForAClosedViewAreDropped) {
  post(Json{{"operation", "start"}}, &quick);
  host.views.quick = nullptr;
  engine.on_text("late", true);
  EXPECT_TRUE(quick.scripts.empty());
}

// request replies only once pending_access runs. If the handler is destroyed first, the reply
// still comes exactly once, with neither a value nor an error.
TEST_F(DictationHandlerTest, RequestRepliesAfterTheAnswersAndEmptyWhenTheHandlerIsGone) {
  auto answer = post(Json{{"operation", "request"}}, &host.workspace);
  EXPECT_EQ(answer->calls, 0);
  engine.pending_access();
  EXPECT_EQ(answer->value->at("speech"), "not-asked");
  auto orphan = post(Json{{"operation", "request"}}, &host.workspace);
  auto done = std::move(engine.pending_access);
  handler.reset();
  done();
  EXPECT_EQ(orphan->calls, 1);
  EXPECT_EQ(orphan->value, std::nullopt);
  EXPECT_EQ(orphan->error, std::nullopt);
}

// settings replies with a value and calls the open-settings callback once.
TEST_F(DictationHandlerTest, SettingsOpensThePrivacySettings) {
  EXPECT_TRUE(post(Json{{"operation", "settings"}}, &host.workspace)->value);
  EXPECT_EQ(settings_opened, 1);
}

}  // namespace
}  // namespace vesk::voice
