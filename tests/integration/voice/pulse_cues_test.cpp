// The dictation cues are heard: each one plays from the sound server's
// sample cache into the session's null sink, read back from its monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "linux/pulse_capture.h"
#include "linux/pulse_cues.h"
#include "wait_for.h"

namespace vesk::linux_ui {
namespace {

TEST(PulseCuesTest, EachCuePlaysIntoTheSoundServer) {
  PulseCapture capture;
  PulseCues cues;
  for (const char* cue : {"Tink", "Pop"}) {
    std::atomic<int> loudest{0};
    std::unique_ptr<platform::AudioStream> stream;
    // Both connect in the background.
    ASSERT_TRUE(wait_for(
        [&] {
          stream = capture.start(
              "vesk_null.monitor",
              [&](std::span<const std::int16_t> samples) {
                for (auto s : samples) loudest = std::max(loudest.load(), std::abs(static_cast<int>(s)));
              },
              [] {});
          return stream != nullptr;
        },
        10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_LT(loudest.load(), 64) << "the sink was not silent before " << cue;
    // Played until heard: the upload may still be on its way at first.
    EXPECT_TRUE(wait_for(
        [&] {
          cues.play(cue);
          return wait_for([&] { return loudest.load() > 1000; }, 1);
        },
        10))
        << cue << " was not heard";
    stream.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the cue end
  }
}

TEST(PulseCuesTest, TonesAreShortAndUnknownCuesHaveNone) {
  for (const char* cue : {"Tink", "Pop"}) {
    const auto samples = PulseCues::tone(cue);
    EXPECT_GT(samples.size(), 1000u) << cue;
    EXPECT_LT(samples.size(), 44100u / 5) << cue << " is longer than a cue";
    EXPECT_LT(std::abs(samples.front()), 100) << cue << " starts with a click";
  }
  EXPECT_TRUE(PulseCues::tone("Basso").empty());
  EXPECT_EQ(PulseCues::sample_name("Basso"), nullptr);
}

}  // namespace
}  // namespace vesk::linux_ui
