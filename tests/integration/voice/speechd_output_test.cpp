// Speech output against a real Speech Dispatcher (started by libspeechd for
// the session) speaking with espeak-ng into the session's sound server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "linux/glib_loop.h"
#include "linux/speechd_output.h"
#include "support/turn_until.h"
#include "voice/speaker.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;
using Ends = std::vector<std::pair<std::string, bool>>;

struct SpeechdOutputTest : ::testing::Test {
  SpeechdOutputTest() {
    speaker.set_on_end([this](const std::string& id, bool finished) { ends.emplace_back(id, finished); });
  }
  GlibLoop loop;
  voice::Speaker speaker{loop, std::make_shared<SpeechdOutput>(loop)};
  Ends ends;
};

TEST_F(SpeechdOutputTest, AnUtteranceSpokenToTheEndFinishes) {
  speaker.speak("Hello <b>there</b> & welcome.", "en-US", "a");
  ASSERT_TRUE(turn_until([&] { return !ends.empty(); }, 60));
  EXPECT_EQ(ends, (Ends{{"a", true}}));
  EXPECT_FALSE(speaker.speaking());
}

TEST_F(SpeechdOutputTest, AStoppedUtteranceEndsOnceWithFalseAndTheNextOneStillFinishes) {
  speaker.speak("This is a rather long sentence that takes a few seconds to say out loud to the end.", "fr-FR", "a");
  speaker.speak("Short.", "xx-YY", "b");
  ASSERT_TRUE(turn_until([&] { return ends.size() >= 2; }, 60));
  // Let any late report of the first utterance arrive; it must change nothing.
  turn_until([] { return false; }, 1);
  EXPECT_EQ(ends, (Ends{{"a", false}, {"b", true}}));
}

// Kills the session's Speech Dispatcher as a crash would and waits until it
// is gone. False when no service runs.
bool kill_speech_dispatcher() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime) return false;
  std::ifstream pid_file(std::string(runtime) + "/speech-dispatcher/pid/speech-dispatcher.pid");
  pid_t pid = 0;
  if (!(pid_file >> pid) || pid <= 0 || kill(pid, SIGKILL) != 0) return false;
  const auto dead = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    return !(stat >> skip >> skip >> state) || state == "Z";
  };
  return turn_until(dead, 10);
}

constexpr const char* kLongText =
    "This reply is long enough to still be read aloud when the speech service goes away in the middle of it, "
    "and it goes on for a good while longer than that.";

TEST(SpeechdServiceDeath, TheUtteranceEndsUnspokenAndTheNextOneReconnects) {
  GlibLoop loop;
  Ends ends;
  voice::Speaker speaker{loop, std::make_shared<SpeechdOutput>(loop)};
  speaker.set_on_end([&](const std::string& id, bool finished) { ends.emplace_back(id, finished); });
  // A first utterance makes sure the service runs and the connection is up.
  speaker.speak("Ready.", "en-US", "warm");
  ASSERT_TRUE(turn_until([&] { return !ends.empty(); }, 60));
  speaker.speak(kLongText, "en-US", "cut");
  testing::pump(300);
  ASSERT_TRUE(kill_speech_dispatcher());
  ASSERT_TRUE(turn_until([&] { return ends.size() >= 2; }, 10)) << "the cut utterance never ended";
  EXPECT_EQ(ends, (Ends{{"warm", true}, {"cut", false}}));
  EXPECT_FALSE(speaker.speaking());

  speaker.speak("Back again.", "en-US", "next");
  ASSERT_TRUE(turn_until([&] { return ends.size() >= 3; }, 60));
  EXPECT_EQ(ends.back(), (std::pair<std::string, bool>{"next", true}));
}

TEST(SpeechdServiceDeath, QuittingAfterTheServiceDiedIsClean) {
  struct Case {
    const char* name;
    bool speak_after_death;  // the next utterance finds the connection dead
  };
  for (const Case c : {Case{"quit at once", false}, Case{"speak, then quit", true}}) {
    GlibLoop loop;
    Ends ends;
    auto speaker = std::make_unique<voice::Speaker>(loop, std::make_shared<SpeechdOutput>(loop));
    speaker->set_on_end([&](const std::string& id, bool finished) { ends.emplace_back(id, finished); });
    speaker->speak("Ready.", "en-US", "warm");
    ASSERT_TRUE(turn_until([&] { return !ends.empty(); }, 60)) << c.name;
    speaker->speak(kLongText, "en-US", "cut");
    testing::pump(300);
    ASSERT_TRUE(kill_speech_dispatcher()) << c.name;
    if (c.speak_after_death) speaker->speak("Are you there?", "en-US", "after");
    // The output dies with no turn of the loop in between: its own
    // clean-up must not talk to the dead service.
    speaker.reset();
    SUCCEED() << c.name;
  }
}

TEST(SpeechdLanguage, VoiceChoice) {
  const std::vector<std::string> voices = {"en-GB", "en-US", "fr-FR", "de"};
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"fr-FR", "fr-FR"}, {"FR-fr", "fr-FR"}, {"fr-CA", "fr-FR"}, {"de-AT", "de"},
      {"en-US", "en-US"}, {"xx-YY", "en-US"}, {"ja", "en-US"},
  };
  for (const auto& [language, chosen] : cases)
    EXPECT_EQ(SpeechdOutput::choose_language(voices, language), chosen) << language;
  EXPECT_EQ(SpeechdOutput::choose_language({"de"}, "ja"), std::nullopt);
}

}  // namespace
}  // namespace vesk::linux_ui

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
