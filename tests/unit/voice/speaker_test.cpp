/*
 * Tests Speaker, which passes text to a SpeechOutput and reports each utterance's end, with the
 * caller's id and whether it finished, through the set_on_end callback. The output's reports are
 * posted onto the ManualLoop, so the test runs the loop before expecting them. Ends that Speaker
 * causes itself, through a new speak or stop, are reported at once. Each utterance carries its own
 * platform id, so reports for a replaced utterance can be told apart and dropped.
 */
#include "voice/speaker.h"

#include <gtest/gtest.h>

#include "base/manual_loop.h"
#include "fake_speech_output.h"

namespace vesk::voice {
namespace {

using Ends = std::vector<std::pair<std::string, bool>>;

struct SpeakerTest : ::testing::Test {
  SpeakerTest() {
    speaker.set_on_end([this](const std::string& id, bool finished) { ends.emplace_back(id, finished); });
  }
  ManualLoop loop;
  std::shared_ptr<testing::FakeSpeechOutput> output = std::make_shared<testing::FakeSpeechOutput>();
  Speaker speaker{loop, output};
  Ends ends;
};

TEST_F(SpeakerTest, FinishReportEndsTheUtteranceOnTheLoop) {
  speaker.speak("hello", "fr-FR", "a");
  ASSERT_EQ(output->spoken.size(), 1u);
  EXPECT_EQ(output->spoken[0].text, "hello");
  EXPECT_EQ(output->spoken[0].language, "fr-FR");
  // speaking stays true until a finish report has been handled on the loop.
  EXPECT_TRUE(speaker.speaking());
  output->report(output->spoken[0].utterance, true);
  EXPECT_TRUE(ends.empty()) << "reports hop to the main loop first";
  loop.run_until_idle();
  EXPECT_EQ(ends, (Ends{{"a", true}}));
  EXPECT_FALSE(speaker.speaking());
}

TEST_F(SpeakerTest, CancelReportEndsWithFalse) {
  speaker.speak("hello", "en-US", "a");
  output->report(output->spoken[0].utterance, false);
  loop.run_until_idle();
  EXPECT_EQ(ends, (Ends{{"a", false}}));
}

// A second speak stops the output once and ends "a" with false right away. The later false and
// true reports for a's utterance then change nothing, and b keeps speaking until its own report.
TEST_F(SpeakerTest, NewSpeakStopsTheOldOneAndItsLateReportIsIgnored) {
  speaker.speak("one", "en-US", "a");
  speaker.speak("two", "en-US", "b");
  EXPECT_EQ(ends, (Ends{{"a", false}})) << "the old utterance ends at once";
  EXPECT_EQ(output->stops, 1);
  // The synthesizer's late reports of the first utterance change nothing.
  output->report(output->spoken[0].utterance, false);
  output->report(output->spoken[0].utterance, true);
  loop.run_until_idle();
  EXPECT_EQ(ends, (Ends{{"a", false}}));
  EXPECT_TRUE(speaker.speaking());
  output->report(output->spoken[1].utterance, true);
  loop.run_until_idle();
  EXPECT_EQ(ends, (Ends{{"a", false}, {"b", true}}));
}

// The output's cancel report after stop is not a second end. A stop while idle does not call the
// output's stop again, so stops stays at 1.
TEST_F(SpeakerTest, StopReportsOnceAndStopWhenIdleDoesNothing) {
  speaker.speak("one", "en-US", "a");
  speaker.stop();
  output->report(output->spoken[0].utterance, false);
  loop.run_until_idle();
  speaker.stop();
  EXPECT_EQ(ends, (Ends{{"a", false}}));
  EXPECT_EQ(output->stops, 1);
}

// The report queued before the speaker goes is never delivered, and the destructor stops the
// output once.
TEST(SpeakerLifetime, ReportsAfterTheSpeakerIsGoneAreDropped) {
  ManualLoop loop;
  auto output = std::make_shared<testing::FakeSpeechOutput>();
  int ends = 0;
  {
    Speaker speaker(loop, output);
    speaker.set_on_end([&](const std::string&, bool) { ++ends; });
    speaker.speak("one", "en-US", "a");
    output->report(output->spoken[0].utterance, true);
  }
  loop.run_until_idle();
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(output->stops, 1) << "a speaker that goes silences its synthesizer";
}

}  // namespace
}  // namespace vesk::voice
