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
#include <memory>
#include <string>
#include <vector>

#include "linux/glib_loop.h"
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

}  // namespace

int main() {
  linux_ui::GlibLoop loop;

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
