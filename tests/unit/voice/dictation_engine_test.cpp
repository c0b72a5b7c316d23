/*
 * Exercises DictationEngine with a manual loop, a fake capture and a fake recognizer, with the
 * permission answers read from the fixture's strings. report() calls the callback that the
 * recognizer stored for a recording, as the recognizer's thread would. The tests read texts and
 * endings after loop.run_until_idle(), which lets them queue a report before a cancel or a restart
 * and then check that it is dropped. Recording indexes follow the order of start() calls and match
 * recognizer.recognitions.
 */
#include "voice/dictation_engine.h"

#include <gtest/gtest.h>

#include "base/manual_loop.h"
#include "fake_dictation_ports.h"

namespace vesk::voice {
namespace {

using Texts = std::vector<std::pair<std::string, bool>>;
using Endings = std::vector<std::optional<std::string>>;

struct DictationEngineTest : ::testing::Test {
  DictationEngineTest() {
    // Every text is recorded with its final flag, and every ending is recorded as nullopt for a
    // normal end or as a message for a failure.
    engine.set_callbacks([this](const std::string& t, bool f) { texts.emplace_back(t, f); },
                         [this](const std::optional<std::string>& m) { endings.push_back(m); });
  }
  // As the recognizer's thread would.
  void report(std::size_t recording, std::optional<std::string> text, bool final, bool failed = false) {
    recognizer.reports.at(recording)(std::move(text), final, failed);
  }

  ManualLoop loop;
  FakeCapture capture;
  FakeRecognizer recognizer;
  std::string microphone = "allowed", speech = "allowed";
  DictationEngine engine{loop, capture, recognizer,
                         Permissions{[this] { return microphone; }, [this] { return speech; },
                                     [](std::function<void()> done) { done(); }}};
  Texts texts;
  Endings endings;
};

TEST_F(DictationEngineTest, DevicesNeedBothIdAndName) {
  auto devices = engine.input_devices();
  // Exactly one device is expected, with both its uid and its name filled.
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].uid, "alsa_input.usb");
  EXPECT_EQ(devices[0].name, "USB Mic");
}

TEST_F(DictationEngineTest, RefusalsReturnTheirMessageAndRunNothing) {
  const std::string not_allowed = "Allow the microphone and speech recognition for Vesk in System Settings.";
  // Speech not yet asked and microphone denied both give the same message.
  speech = "not-asked";
  EXPECT_EQ(engine.start("en-US", ""), not_allowed);
  speech = "allowed";
  microphone = "denied";
  EXPECT_EQ(engine.start("en-US", ""), not_allowed);
  microphone = "allowed";
  recognizer.loads = false;
  EXPECT_EQ(engine.start("en-US", ""), "Speech recognition is not available right now.");
  recognizer.loads = true;
  // Once the recognizer has loaded, a capture failure cancels the recognition already made; no
  // refusal leaves the engine running or fires an ending.
  capture.fails = true;
  EXPECT_EQ(engine.start("en-US", ""), "The microphone could not start.");
  EXPECT_TRUE(recognizer.recognitions.back()->cancelled);
  EXPECT_FALSE(engine.running());
  EXPECT_TRUE(endings.empty());
}

TEST_F(DictationEngineTest, AudioGoesToTheRecognizerAndTheFinalReportEnds) {
  ASSERT_EQ(engine.start("en-US", "alsa_input.usb"), std::nullopt);
  EXPECT_EQ(capture.started, (std::vector<std::string>{"alsa_input.usb"}));
  const std::int16_t samples[320] = {};
  capture.on_audio(samples);
  EXPECT_EQ(recognizer.recognitions[0]->fed, 320u);
  report(0, "hello", false);
  loop.run_until_idle();
  EXPECT_TRUE(engine.running());
  // stop(false) stops capture and ends the recognition at once, but the engine keeps running until
  // the final report, whose text arrives before a normal ending.
  engine.stop(false);
  EXPECT_TRUE(engine.running()) << "draining until the final report";
  EXPECT_EQ(capture.live, 0) << "capture stops at once";
  EXPECT_TRUE(recognizer.recognitions[0]->ended);
  report(0, "hello world", true);
  loop.run_until_idle();
  EXPECT_EQ(texts, (Texts{{"hello", false}, {"hello world", true}}));
  EXPECT_EQ(endings, (Endings{std::nullopt}));
  EXPECT_FALSE(engine.running());
}

TEST_F(DictationEngineTest, AnUnknownDeviceRecordsFromTheDefault) {
  ASSERT_EQ(engine.start("en-US", "gone"), std::nullopt);
  EXPECT_EQ(capture.started, (std::vector<std::string>{""}));
}

TEST_F(DictationEngineTest, CancelEndsAtOnceAndLateResultsAreDropped) {
  engine.start("en-US", "");
  // stop(true) ends at once with a normal ending, so neither the queued report nor the later one
  // delivers text.
  report(0, "late", false);  // reported before the cancel, delivered after
  engine.stop(true);
  EXPECT_EQ(endings, (Endings{std::nullopt}));
  report(0, "later", true);
  loop.run_until_idle();
  EXPECT_TRUE(texts.empty());
  EXPECT_EQ(endings.size(), 1u);
  engine.stop(true);
  engine.stop(false);
  EXPECT_EQ(endings.size(), 1u) << "stop when idle does nothing";
}

TEST_F(DictationEngineTest, StartDuringARecordingEndsTheOldOneFirst) {
  engine.start("en-US", "");
  report(0, "old", false);
  // Starting again cancels recording 0 and gives it a normal ending first; only the new capture
  // stays live.
  ASSERT_EQ(engine.start("fr-FR", ""), std::nullopt);
  EXPECT_EQ(endings, (Endings{std::nullopt}));
  EXPECT_TRUE(recognizer.recognitions[0]->cancelled);
  EXPECT_EQ(capture.live, 1);
  // Recording 0's final text is dropped, while recording 1's text passes.
  report(0, "old final", true);
  report(1, "new", false);
  loop.run_until_idle();
  EXPECT_EQ(texts, (Texts{{"new", false}}));
  EXPECT_TRUE(engine.running());
}

TEST_F(DictationEngineTest, FailuresEndWithDictationStopped) {
  engine.start("en-US", "");
  // A failed report still delivers its text, then ends with the failure message.
  report(0, "partial", false, true);
  loop.run_until_idle();
  EXPECT_EQ(texts, (Texts{{"partial", false}}));
  EXPECT_EQ(endings, (Endings{std::string("Dictation stopped.")}));

  engine.start("en-US", "");
  // Losing the capture cancels recording 1 and ends the same way; a report after the loss is
  // dropped.
  capture.on_lost();
  report(1, "after loss", false);
  loop.run_until_idle();
  EXPECT_EQ(endings, (Endings{std::string("Dictation stopped."), std::string("Dictation stopped.")}));
  EXPECT_TRUE(recognizer.recognitions[1]->cancelled);
  EXPECT_EQ(texts.size(), 1u);
  EXPECT_EQ(capture.live, 0);
}

TEST_F(DictationEngineTest, StoppingFromTheTextEventEndsOnce) {
  // The text callback cancels during the final report; the recording must still end only once.
  engine.set_callbacks([this](const std::string&, bool) { engine.stop(true); },
                       [this](const std::optional<std::string>& m) { endings.push_back(m); });
  engine.start("en-US", "");
  report(0, "done", true);
  loop.run_until_idle();
  EXPECT_EQ(endings, (Endings{std::nullopt}));
}

TEST_F(DictationEngineTest, NothingRunsWhileIdle) {
  engine.start("en-US", "");
  engine.stop(true);
  // Cancelling leaves no live capture and no pending timer.
  EXPECT_EQ(capture.live, 0);
  EXPECT_FALSE(loop.has_pending_timers());
}

}  // namespace
}  // namespace vesk::voice
