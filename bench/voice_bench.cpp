// Speech output through Speech Dispatcher into the session's sound server:
// how long "speak" holds the main thread, how long until Speech Dispatcher
// reports that audio began, and how long a short utterance takes to finish.
// Run inside scripts/session.sh (PulseAudio with a null sink). Prints figures.
#include <glib.h>
#include <libspeechd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "linux/glib_loop.h"
#include "linux/pocketsphinx_recognizer.h"
#include "linux/speechd_output.h"
#include "voice/speaker.h"

using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 10;

// Turns the main loop until `done` or the time is up.
template <typename F>
bool turn_until(F done, int seconds) {
  const auto give_up = Clock::now() + std::chrono::seconds(seconds);
  while (!done() && Clock::now() < give_up) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return done();
}
constexpr const char* kText = "The meeting starts at ten.";

std::atomic<long long> begun_at{0};

void on_begin(std::size_t, std::size_t, SPDNotificationType) { begun_at = Clock::now().time_since_epoch().count(); }

void print(const char* what, std::vector<double> ms) {
  std::ranges::sort(ms);
  std::printf("%-44s median %8.2f ms  max %8.2f ms  (n=%zu)\n", what, ms[ms.size() / 2], ms.back(), ms.size());
}

struct CloseConnection {
  void operator()(SPDConnection* c) const { spd_close(c); }
};

// A phrase spoken by espeak-ng, as 16 kHz samples.
std::vector<std::int16_t> spoken(const std::string& phrase) {
  const auto wav = std::filesystem::temp_directory_path() / "vesk_bench_phrase.wav";
  if (std::system(("espeak-ng -v en-us -s 130 -w '" + wav.string() + "' '" + phrase + "'").c_str()) != 0) return {};
  std::ifstream in(wav, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(wav);
  std::vector<std::int16_t> out;
  if (bytes.size() < 44) return out;
  const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.data() + 44);
  const std::size_t count = (bytes.size() - 44) / 2;
  for (double at = 0; at + 1 < count; at += 22050.0 / 16000.0) {
    const auto i = static_cast<std::size_t>(at);
    out.push_back(static_cast<std::int16_t>(samples[i] * (1 - (at - i)) + samples[i + 1] * (at - i)));
  }
  return out;
}

// Recognition speed: seconds of work per second of audio, the first partial
// text's place in the audio, and the time from the end of the audio to the
// final transcript. The decoder is loaded before timing.
void recognition() {
  linux_ui::PocketsphinxRecognizer recognizer;
  const auto audio = spoken("open the calendar and show me the weather for tomorrow morning please");
  if (audio.empty()) return std::printf("no espeak-ng\n"), void();
  for (int round = 0; round < 2; ++round) {
    std::size_t fed = 0;
    double first_partial = -1;
    auto r = recognizer.begin("en-US", [&](std::optional<std::string> text, bool final, bool) {
      if (text && !final && first_partial < 0) first_partial = fed / 16.0;
    });
    const auto start = Clock::now();
    for (; fed < audio.size(); fed += 1024)
      r->feed(std::span(audio).subspan(fed, std::min<std::size_t>(1024, audio.size() - fed)));
    const auto fed_at = Clock::now();
    r->end_audio();
    const auto end = Clock::now();
    if (round == 0) continue;  // the first round loads the model
    const double seconds = audio.size() / 16000.0;
    std::printf("%-44s %8.3f (%.1f s of audio)\n", "recognition real-time factor",
                std::chrono::duration<double>(end - start).count() / seconds, seconds);
    std::printf("%-44s %8.2f ms of audio\n", "first partial text after", first_partial);
    std::printf("%-44s %8.2f ms\n", "end of audio to final transcript",
                std::chrono::duration<double, std::milli>(end - fed_at).count());
  }
}

}  // namespace

int main() {
  linux_ui::GlibLoop loop;
  recognition();

  // Through the app's own path: the main thread's share and the whole utterance.
  {
    voice::Speaker speaker(loop, std::make_shared<linux_ui::SpeechdOutput>(loop));
    int ended = 0;
    speaker.set_on_end([&](const std::string&, bool) { ++ended; });
    speaker.speak("Warm up.", "en-US", "w");  // starts the service
    turn_until([&] { return ended == 1; }, 60);
    std::vector<double> main_thread, whole;
    for (int i = 0; i < kRounds; ++i) {
      const auto start = Clock::now();
      speaker.speak(kText, "en-US", "u" + std::to_string(i));
      main_thread.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      const int want = ended + 1;
      if (!turn_until([&] { return ended == want; }, 60)) {
        std::printf("utterance %d never ended\n", i);
        return 0;
      }
      whole.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    print("speak() on the main thread", main_thread);
    print("speak to finished (short sentence)", whole);
  }

  // Straight on libspeechd: speak to the service's "audio began" report.
  char* error = nullptr;
  std::unique_ptr<SPDConnection, CloseConnection> c(
      spd_open2("vesk-bench", "bench", nullptr, SPD_MODE_THREADED, nullptr, 1, &error));
  free(error);
  if (!c) {
    std::printf("no Speech Dispatcher\n");
    return 0;
  }
  c->callback_begin = &on_begin;
  spd_set_notification_on(c.get(), SPD_BEGIN);
  std::vector<double> begin;
  for (int i = 0; i < kRounds; ++i) {
    spd_cancel(c.get());
    begun_at = 0;
    const auto start = Clock::now();
    spd_say(c.get(), SPD_MESSAGE, kText);
    turn_until([] { return begun_at != 0; }, 30);
    if (begun_at == 0) continue;
    const auto at = Clock::time_point(Clock::duration(begun_at.load()));
    begin.push_back(std::chrono::duration<double, std::milli>(at - start).count());
  }
  spd_cancel(c.get());
  if (!begin.empty()) print("speak to audio began (Speech Dispatcher)", begin);
  return 0;
}
