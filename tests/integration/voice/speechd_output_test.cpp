// Speech output against a real Speech Dispatcher (started by libspeechd for
// the session) speaking with espeak-ng into the session's sound server.
#include <gtest/gtest.h>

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
