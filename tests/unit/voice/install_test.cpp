/*
 * Tests install_voice end to end through the host's bridge. Requests are posted under
 * "veskDictation" and the loop is run until idle, so work posted to the loop finishes before the
 * checks. install() builds VoicePorts around a fake speech output and, when asked, dictation ports
 * made from the fixture's capture, recognizer, consent store, consent prompt, sounds and a
 * privacy-window counter. Without those ports, dictation requests get a "not available" error.
 */
#include "voice/install.h"

#include <gtest/gtest.h>

#include "fake_dictation_ports.h"
#include "fake_speech_output.h"
#include "support/fake_consent_prompt.h"
#include "support/fake_host.h"

namespace vesk::voice {
namespace {

struct FakeSounds : platform::Sounds {
  void play(std::string_view cue) override { played.emplace_back(cue); }
  std::vector<std::string> played;
};

struct VoiceInstallTest : ::testing::Test {
  std::unique_ptr<InstalledVoice> install(bool with_dictation) {
    VoicePorts ports{std::make_shared<testing::FakeSpeechOutput>(), std::nullopt};
    if (with_dictation) {
      ports.dictation.emplace(
          DictationPorts{capture, recognizer, consent, prompt, &sounds, [this] { ++privacy_shown; }});
    }
    return install_voice(host, std::move(ports));
  }
  std::shared_ptr<testing::FakeHost::Answer> dictation(Json body) {
    // Posts from the workspace and drains the loop; this suits requests that do not wait on the
    // consent prompt.
    auto answer = host.post("veskDictation", std::move(body), &host.workspace);
    host.loop_.run_until_idle();
    return answer;
  }

  testing::FakeHost host;
  FakeCapture capture;
  FakeRecognizer recognizer;
  bridge::ConsentStore consent;
  testing::FakeConsentPrompt prompt{host.loop_};
  FakeSounds sounds;
  int privacy_shown = 0;
};

TEST_F(VoiceInstallTest, DictationAsksThroughTheAppsOwnDialogAndRecordsOnceAllowed) {
  auto voice = install(true);

  auto status = dictation({{"operation", "status"}});
  ASSERT_TRUE(status->value);
  // The consent store starts empty and status asks nothing, so the microphone stays not-asked.
  EXPECT_EQ((*status->value)["microphone"], "not-asked");
  EXPECT_EQ((*status->value)["devices"].size(), 1u) << "sources without a name or a description are left out";

  // Not allowed yet: start refuses without asking.
  auto refused = dictation({{"operation", "start"}, {"cues", "true"}});
  EXPECT_TRUE(refused->error);
  EXPECT_TRUE(prompt.questions.empty());
  EXPECT_TRUE(capture.started.empty());

  // Posted directly instead of through dictation(), so the test can answer the two prompt
  // questions, microphone then speech, between loop runs.
  auto request = host.post("veskDictation", {{"operation", "request"}}, &host.workspace);
  host.loop_.run_until_idle();
  EXPECT_EQ(request->calls, 0) << "the reply waits for both answers";
  prompt.answer(true);
  host.loop_.run_until_idle();
  prompt.answer(true);
  host.loop_.run_until_idle();
  ASSERT_EQ(request->calls, 1);
  EXPECT_EQ((*request->value)["microphone"], "allowed");
  EXPECT_EQ((*request->value)["speech"], "allowed");
  // The speech answer is kept in the consent store as well as reported.
  EXPECT_EQ(consent.state("speech"), "allowed");

  auto started = dictation({{"operation", "start"}, {"cues", "true"}});
  ASSERT_TRUE(started->value) << started->error.value_or("");
  // live 1 means exactly one capture stream is open.
  EXPECT_EQ(capture.live, 1);
  EXPECT_EQ(sounds.played, std::vector<std::string>{"Tink"});

  // The device reset stops it at once.
  voice->stop_dictation();
  host.loop_.run_until_idle();
  EXPECT_EQ(capture.live, 0);
  EXPECT_EQ((*dictation({{"operation", "status"}})->value)["running"], false);
}

TEST_F(VoiceInstallTest, SettingsOpensThePrivacyWindowAtTheMicrophone) {
  auto voice = install(true);
  auto answer = dictation({{"operation", "settings"}});
  EXPECT_TRUE(answer->value);
  EXPECT_EQ(privacy_shown, 1);
}

TEST_F(VoiceInstallTest, WithoutDictationPortsOnlySpeechIsThere) {
  auto voice = install(false);
  auto answer = dictation({{"operation", "status"}});
  ASSERT_TRUE(answer->error);
  EXPECT_NE(answer->error->find("not available"), std::string::npos);
  // stop_dictation must also be callable when no dictation was installed.
  voice->stop_dictation();  // nothing to stop, and no crash
}

}  // namespace
}  // namespace vesk::voice
