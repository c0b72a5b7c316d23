/*
 * Tests the veskSpeech handler set up by install_voice; every post runs the host loop to idle
 * before the reply is checked. Speak requests are checked for text, id and operation; any failure
 * replies "Invalid speech request" and leaves the fake output untouched, while an unusable
 * language falls back to en-US without refusing the request. Accepted requests reply true. Each
 * end event goes, as a vesk-speech script with the id and finished flag, to the view that sent the
 * speak, and it is dropped when that view is gone.
 */
#include <gtest/gtest.h>

#include "bridge/page_events.h"
#include "fake_speech_output.h"
#include "support/fake_host.h"
#include "voice/install.h"

namespace vesk::voice {
namespace {

std::string event(const std::string& id, bool finished) {
  return *bridge::json_event_script("vesk-speech", Json{{"id", id}, {"finished", finished}});
}

struct SpeechHandlerTest : ::testing::Test {
  // When no view is given, the request comes from the workspace.
  std::shared_ptr<testing::FakeHost::Answer> post(Json body, platform::WebView* from = nullptr) {
    auto answer = host.post("veskSpeech", std::move(body), from ? from : &host.workspace);
    host.loop_.run_until_idle();
    return answer;
  }
  // A refusal must come as exactly one reply carrying the error, with nothing spoken.
  void expect_refused(Json body, const std::string& error) {
    SCOPED_TRACE(body.dump());
    auto answer = post(std::move(body));
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->error, error);
    EXPECT_TRUE(output->spoken.empty());
  }
  void expect_accepted(Json body) {
    SCOPED_TRACE(body.dump());
    auto answer = post(std::move(body));
    EXPECT_EQ(answer->value, Json(true));
    EXPECT_EQ(answer->error, std::nullopt);
  }

  testing::FakeHost host;
  std::shared_ptr<testing::FakeSpeechOutput> output = std::make_shared<testing::FakeSpeechOutput>();
  std::unique_ptr<InstalledVoice> voice = install_voice(host, VoicePorts{output});
};

// Operation names are case-sensitive, and an empty or missing operation is refused too.
TEST_F(SpeechHandlerTest, OperationsOtherThanSpeakAndStopAreRefused) {
  for (Json body :
       {Json::object(), Json{{"operation", "pause"}}, Json{{"operation", "Speak"}}, Json{{"operation", ""}}})
    expect_refused(body, "Invalid speech operation");
}

TEST_F(SpeechHandlerTest, MalformedSpeakRequestsChangeNothing) {
  const std::string too_long(20001, 'a');
  const std::string long_id(201, 'x');
  // Ten thousand emoji are 20000 code units; one more letter goes over.
  std::string emoji;
  for (int i = 0; i < 10000; ++i) emoji += "\xF0\x9F\x98\x80";
  // Passing the length 9 keeps the bytes after the embedded NUL, so that text holds a NUL the
  // handler must refuse.
  for (Json body : {
           Json{{"operation", "speak"}, {"id", "a"}},
           Json{{"operation", "speak"}, {"text", ""}, {"id", "a"}},
           Json{{"operation", "speak"}, {"text", too_long}, {"id", "a"}},
           Json{{"operation", "speak"}, {"text", emoji + "a"}, {"id", "a"}},
           Json{{"operation", "speak"}, {"text", "hi"}},
           Json{{"operation", "speak"}, {"text", "hi"}, {"id", ""}},
           Json{{"operation", "speak"}, {"text", "hi"}, {"id", long_id}},
           Json{{"operation", "speak"}, {"text", "hi"}, {"id", "a b"}},
           Json{{"operation", "speak"}, {"text", "hi"}, {"id", "a.b"}},
           // The speech service reads text up to its first NUL.
           Json{{"operation", "speak"}, {"text", std::string("hi\0rm -rf", 9)}, {"id", "a"}},
       })
    expect_refused(body, "Invalid speech request");
}

TEST_F(SpeechHandlerTest, LimitsAreInclusive) {
  std::string emoji;
  for (int i = 0; i < 10000; ++i) emoji += "\xF0\x9F\x98\x80";
  // 195 'A's plus "z9_-Q" make a 200-character id, one shorter than the refused 201-character id.
  // It uses letters of both cases, a digit, an underscore and a hyphen.
  const std::string id = std::string(195, 'A') + "z9_-Q";
  expect_accepted(Json{{"operation", "speak"}, {"text", std::string(20000, 'a')}, {"id", id}});
  expect_accepted(Json{{"operation", "speak"}, {"text", emoji}, {"id", "b"}});
  ASSERT_EQ(output->spoken.size(), 2u);
  // The accepted text reaches the output unchanged.
  EXPECT_EQ(output->spoken[1].text, emoji);
}

// From these cases: a primary tag of 2 or 3 letters followed by up to three hyphen-separated
// letter-or-digit subtags is kept. An underscore, a 1- or 4-letter primary, a fourth subtag, a
// trailing hyphen, a 9-character subtag, or an empty or missing language all give en-US.
TEST_F(SpeechHandlerTest, LanguageIsUsedOnlyWhenItMatchesThePattern) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json("fr-FR"), "fr-FR"},
      {Json("yue"), "yue"},
      {Json("zh-Hant-TW"), "zh-Hant-TW"},
      {Json("en-a1-b2-c3"), "en-a1-b2-c3"},
      {Json("fr_FR"), "en-US"},
      {Json("f"), "en-US"},
      {Json("abcd"), "en-US"},
      {Json("en-a1-b2-c3-d4"), "en-US"},
      {Json("en-US-"), "en-US"},
      {Json("en-abcdefghi"), "en-US"},
      {Json(""), "en-US"},
      {Json(nullptr), "en-US"},
  };
  for (const auto& [language, used] : cases) {
    Json body{{"operation", "speak"}, {"text", "hi"}, {"id", "a"}};
    // A null case means the language key is left out altogether.
    if (!language.is_null()) body["language"] = language;
    expect_accepted(body);
    EXPECT_EQ(output->spoken.back().language, used) << language.dump();
  }
}

// The first speak came from the workspace and the second from settings_view. The first ends with
// false at the workspace right away, and the second's finish goes to settings_view only.
TEST_F(SpeechHandlerTest, TwoSpeaksInARowEndTheFirstAtItsOwnView) {
  expect_accepted(Json{{"operation", "speak"}, {"text", "one"}, {"id", "first"}});
  auto answer = post(Json{{"operation", "speak"}, {"text", "two"}, {"id", "second"}}, &host.settings_view);
  EXPECT_EQ(answer->value, Json(true));
  EXPECT_EQ(host.workspace.scripts, (std::vector<std::string>{event("first", false)}));
  EXPECT_TRUE(host.settings_view.scripts.empty());
  output->report(output->spoken[1].utterance, true);
  host.loop_.run_until_idle();
  EXPECT_EQ(host.settings_view.scripts, (std::vector<std::string>{event("second", true)}));
  EXPECT_EQ(host.workspace.scripts.size(), 1u);
}

// Stop while idle replies true with no event. The output's cancel report and the second stop add
// nothing after the one end event.
TEST_F(SpeechHandlerTest, StopSendsExactlyOneEventAndStopWhenIdleNone) {
  expect_accepted(Json{{"operation", "stop"}});
  EXPECT_TRUE(host.workspace.scripts.empty());
  expect_accepted(Json{{"operation", "speak"}, {"text", "one"}, {"id", "a"}});
  expect_accepted(Json{{"operation", "stop"}});
  output->report(output->spoken[0].utterance, false);
  host.loop_.run_until_idle();
  expect_accepted(Json{{"operation", "stop"}});
  EXPECT_EQ(host.workspace.scripts, (std::vector<std::string>{event("a", false)}));
}

// stop_speech sends the end event synchronously, with no loop run needed.
TEST_F(SpeechHandlerTest, StopSpeechFromTheShellEndsTheUtterance) {
  expect_accepted(Json{{"operation", "speak"}, {"text", "one"}, {"id", "a"}});
  voice->stop_speech();
  EXPECT_EQ(host.workspace.scripts, (std::vector<std::string>{event("a", false)}));
}

TEST_F(SpeechHandlerTest, EventsForAViewThatIsGoneAreDropped) {
  expect_accepted(Json{{"operation", "speak"}, {"text", "one"}, {"id", "a"}});
  // The view is looked up when the report arrives, so clearing it drops the event.
  host.views.workspace = nullptr;
  output->report(output->spoken[0].utterance, true);
  host.loop_.run_until_idle();
  EXPECT_TRUE(host.workspace.scripts.empty());
}

}  // namespace
}  // namespace vesk::voice
