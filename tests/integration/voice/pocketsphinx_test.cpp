// The recognizer on read English recorded by a person: the recordings that
// Debian ships with pocketsphinx (pocketsphinx-testdata).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "linux/pocketsphinx_recognizer.h"

namespace vesk::linux_ui {
namespace {

// "had he married a more a amiable woman he might have been made still more
// respectable than he was": 16 kHz mono 16-bit samples after a 44-byte header.
std::vector<std::int16_t> recording() {
  std::ifstream in("/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
                   std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() <= 44) return {};
  std::vector<std::int16_t> out((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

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
  auto audio = recording();
  ASSERT_FALSE(audio.empty());
  for (std::size_t at = 0; at < audio.size(); at += 1024)
    recognition->feed(std::span(audio).subspan(at, std::min<std::size_t>(1024, audio.size() - at)));
  recognition->end_audio();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(partials.empty());
  ASSERT_TRUE(final_text);
  std::printf("final transcript: \"%s\"\n", final_text->c_str());
  // The words that carry the sentence; the small ones may be misheard.
  for (const char* word : {"married", "amiable", "woman", "respectable"})
    EXPECT_NE(final_text->find(word), std::string::npos) << word;
}

TEST(PocketsphinxTest, WithoutAModelNothingStarts) {
  PocketsphinxRecognizer recognizer("/nonexistent");
  EXPECT_FALSE(recognizer.has_model("en-US"));
  EXPECT_EQ(recognizer.begin("en-US", [](auto, bool, bool) {}), nullptr);
}

}  // namespace
}  // namespace vesk::linux_ui
