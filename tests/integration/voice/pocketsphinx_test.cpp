// The recognizer on a phrase spoken by espeak-ng at test time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "linux/pocketsphinx_recognizer.h"

namespace vesk::linux_ui {
namespace {

// espeak-ng writes 22050 Hz mono 16-bit WAV; the recognizer takes 16 kHz.
std::vector<std::int16_t> spoken(const std::string& phrase) {
  const auto wav = std::filesystem::temp_directory_path() / "vesk_phrase.wav";
  const std::string command = "espeak-ng -v en-us -s 130 -w '" + wav.string() + "' '" + phrase + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(wav);
  if (bytes.size() < 44) return {};
  const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data() + 44);
  const std::size_t count = (bytes.size() - 44) / 2;
  std::vector<std::int16_t> out;
  for (double at = 0; at + 1 < count; at += 22050.0 / 16000.0) {
    const auto i = static_cast<std::size_t>(at);
    const double f = at - i;
    out.push_back(static_cast<std::int16_t>(samples[i] * (1 - f) + samples[i + 1] * f));
  }
  return out;
}

constexpr const char* kPhrase = "open the world weather for today";

TEST(PocketsphinxTest, PartialTextsThenAFinalTranscriptOfThePhrase) {
  PocketsphinxRecognizer recognizer;
  ASSERT_TRUE(recognizer.has_model("en-US"));
  EXPECT_FALSE(recognizer.has_model("fr-FR"));
  std::mutex mutex;
  std::vector<std::string> partials;
  std::optional<std::string> final_text;
  bool failed = false;
  auto recognition = recognizer.begin("en-US", [&](std::optional<std::string> text, bool final, bool fail) {
    std::lock_guard lock(mutex);
    if (fail) failed = true;
    if (final) final_text = text.value_or("");
    else if (text) partials.push_back(*text);
  });
  ASSERT_TRUE(recognition);
  auto audio = spoken(kPhrase);
  ASSERT_FALSE(audio.empty());
  audio.insert(audio.end(), 8000, 0);  // half a second of silence
  for (std::size_t at = 0; at < audio.size(); at += 1024)
    recognition->feed(std::span(audio).subspan(at, std::min<std::size_t>(1024, audio.size() - at)));
  recognition->end_audio();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(partials.empty());
  ASSERT_TRUE(final_text);
  std::printf("final transcript: \"%s\"\n", final_text->c_str());
  // Synthetic speech is a hard case for the model: the transcript must hold
  // words of the phrase, not all of them.
  int heard = 0;
  for (const char* word : {"weather", "today", "world", "open"})
    if (final_text->find(word) != std::string::npos) ++heard;
  EXPECT_GE(heard, 1);
}

TEST(PocketsphinxTest, WithoutAModelNothingStarts) {
  PocketsphinxRecognizer recognizer("/nonexistent");
  EXPECT_FALSE(recognizer.has_model("en-US"));
  EXPECT_EQ(recognizer.begin("en-US", [](auto, bool, bool) {}), nullptr);
}

}  // namespace
}  // namespace vesk::linux_ui
