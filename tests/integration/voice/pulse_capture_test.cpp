// Capture and the source list against the session's PulseAudio: a null
// sink's monitor is no microphone; a source loaded by the test is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "linux/pulse_capture.h"
#include "wait_for.h"

namespace vesk::linux_ui {
namespace {

// Runs a shell command and returns all it wrote to standard output; a command that cannot be
// started, or prints nothing, yields an empty string.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// Each test gets a fresh PulseCapture and a remapped test source over the null sink's monitor,
// loaded in SetUp and unloaded in TearDown unless the test already unloaded it and cleared the
// module index.
struct PulseCaptureTest : ::testing::Test {
  void SetUp() override {
    // pactl prints the new module's index, which TearDown needs for unloading; empty output means
    // the load failed.
    module =
        run("pactl load-module module-remap-source master=vesk_null.monitor source_name=vesk_test_mic "
            "source_properties=device.description=Test_Mic");
    ASSERT_FALSE(module.empty());
    // Strips the trailing newline so the index can be appended to the unload command, so "42\n"
    // becomes "42".
    module.erase(module.find_last_not_of("\n") + 1);
    // The list follows the server's change events: the new microphone shows
    // without asking the server again.
    ASSERT_TRUE(wait_for([&] { return has("vesk_test_mic"); }, 10));
  }
  // Scans the capture's current source list by name; tests use it to wait both for the source to
  // appear and for it to disappear.
  bool has(const std::string& name) const {
    for (const auto& s : capture.sources())
      if (s.name == name) return true;
    return false;
  }
  void TearDown() override {
    // Errors are discarded because the server may already have dropped the module.
    if (!module.empty()) run("pactl unload-module " + module + " 2>/dev/null");
  }
  PulseCapture capture;
  std::string module;
};

TEST_F(PulseCaptureTest, SourcesHoldMicrophonesAndNoMonitors) {
  const auto sources = capture.sources();
  bool mic = false;
  for (const auto& s : sources) {
    // Monitors are recognised by the ".monitor" part of their names, and none may be listed.
    EXPECT_EQ(s.name.find(".monitor"), std::string::npos) << s.name;
    if (s.name == "vesk_test_mic") {
      mic = true;
      EXPECT_EQ(s.description, "Test_Mic");
    }
  }
  EXPECT_TRUE(mic);
}

TEST_F(PulseCaptureTest, CaptureDeliversAudioAndEndsWhenDestroyed) {
  std::atomic<std::size_t> samples{0};
  std::atomic<bool> lost{false};
  auto stream = capture.start(
      "vesk_test_mic", [&](std::span<const std::int16_t> s) { samples += s.size(); }, [&] { lost = true; });
  ASSERT_TRUE(stream);
  ASSERT_TRUE(wait_for([&] { return samples > 16000; }, 30));
  // Destroying the stream ends capture, so the count must then stay fixed over the pause and the
  // lost callback must not fire.
  stream.reset();
  const std::size_t after = samples;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(samples, after) << "no audio once the stream is gone";
  EXPECT_FALSE(lost) << "a stream ended by its owner is not lost";
}

TEST_F(PulseCaptureTest, UnloadingTheSourceMidRecordingEndsItAsLost) {
  std::atomic<std::size_t> samples{0};
  std::atomic<bool> lost{false};
  auto stream = capture.start(
      "vesk_test_mic", [&](std::span<const std::int16_t> s) { samples += s.size(); }, [&] { lost = true; });
  ASSERT_TRUE(stream);
  ASSERT_TRUE(wait_for([&] { return samples > 1600; }, 30));
  run("pactl unload-module " + module);
  // Clearing the index keeps TearDown from unloading a module that is already gone.
  module.clear();
  // Not moved to another microphone: the recording is over.
  EXPECT_TRUE(wait_for([&] { return lost.load(); }, 10));
  EXPECT_TRUE(wait_for([&] { return !has("vesk_test_mic"); }, 10));
  const std::size_t after = samples;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(samples, after) << "no audio from another source after the loss";
}

// A source name the server does not know makes start return an empty result rather than a stream.
TEST_F(PulseCaptureTest, AnUnknownSourceDoesNotStart) {
  EXPECT_FALSE(capture.start(
      "no_such_source", [](std::span<const std::int16_t>) {}, [] {}));
}

}  // namespace
}  // namespace vesk::linux_ui
