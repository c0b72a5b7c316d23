// Dictation accuracy: the word error rate of the recognizer on the recorded
// speech of Debian's pocketsphinx-testdata (read English from LibriVox), fed
// in capture-sized buffers as dictation feeds it. Prints figures per file and
// in all; nothing passes or fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "linux/pocketsphinx_recognizer.h"

namespace fs = std::filesystem;

namespace {

// This thread's processor time: steadier than the wall clock on a busy machine.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) {
    std::ranges::transform(w, w.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.push_back(w);
  }
  return out;
}

// Word-level edit distance: substitutions, insertions and deletions.
std::size_t edits(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<std::size_t> row(hyp.size() + 1);
  for (std::size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= ref.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hyp.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[hyp.size()];
}

// 16 kHz mono 16-bit samples after the 44-byte header of the test data's WAVs.
std::vector<std::int16_t> samples(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() <= 44) return {};
  std::vector<std::int16_t> out((bytes.size() - 44) / 2);
  std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path data = argc > 1 ? argv[1] : "/usr/share/pocketsphinx/test/data/librivox";
  std::ifstream transcription(data / "transcription");
  if (!transcription) {
    std::printf("no test data at %s (Debian package pocketsphinx-testdata)\n", data.c_str());
    return 0;
  }
  vesk::linux_ui::PocketsphinxRecognizer recognizer;
  std::size_t total_words = 0;
  std::size_t total_edits = 0;
  // Decoding time over audio time, the first file (which loads the model) left out.
  double decode_seconds = 0;
  double audio_seconds = 0;
  double cpu_seconds = 0;
  bool first = true;
  for (std::string line; std::getline(transcription, line);) {
    // "<s> the words </s> (file-id)"
    const auto open = line.rfind('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string id = line.substr(open + 1, close - open - 1);
    auto ref = words(line.substr(0, open));
    std::erase_if(ref, [](const std::string& w) { return w == "<s>" || w == "</s>"; });
    const auto audio = samples(data / (id + ".wav"));
    if (audio.empty()) continue;

    std::mutex mutex;
    std::optional<std::string> final_text;
    auto recognition = recognizer.begin("en-US", [&](std::optional<std::string> text, bool final, bool) {
      std::lock_guard lock(mutex);
      if (final) final_text = text.value_or("");
    });
    if (!recognition) {
      std::printf("no recognizer model\n");
      return 0;
    }
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = thread_seconds();
    for (std::size_t at = 0; at < audio.size(); at += 1024)
      recognition->feed(std::span(audio).subspan(at, std::min<std::size_t>(1024, audio.size() - at)));
    recognition->end_audio();
    if (!first) {
      decode_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      audio_seconds += audio.size() / 16000.0;
      cpu_seconds += thread_seconds() - cpu_started;
    }
    first = false;
    std::lock_guard lock(mutex);
    const auto hyp = words(final_text.value_or(""));
    const std::size_t e = edits(ref, hyp);
    total_words += ref.size();
    total_edits += e;
    std::printf("%-44s WER %5.1f%%  \"%s\"\n", id.c_str(), 100.0 * e / ref.size(), final_text.value_or("").c_str());
  }
  if (total_words) {
    std::printf("%-44s WER %5.1f%%  (%zu words)\n", "all", 100.0 * total_edits / total_words, total_words);
  }
  if (audio_seconds > 0) {
    std::printf("%-44s %8.3f (%.1f s of audio, first file left out)\n", "recognition real-time factor",
                decode_seconds / audio_seconds, audio_seconds);
    std::printf("%-44s %8.3f (processor time of the decoding thread)\n", "recognition real-time factor, processor",
                cpu_seconds / audio_seconds);
  }
  return 0;
}
