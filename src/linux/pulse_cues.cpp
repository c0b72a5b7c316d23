#include "linux/pulse_cues.h"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace vesk::linux_ui {

namespace {

constexpr int kRate = 44100;
constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, kRate, 1};

struct UnrefOperation {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using OperationPtr = std::unique_ptr<pa_operation, UnrefOperation>;

// A decaying tone gliding from `from_hz` to `to_hz`, with a 3 ms attack so
// it starts without a click.
std::vector<std::int16_t> glide(double seconds, double from_hz, double to_hz, double level, double decay) {
  const int count = static_cast<int>(seconds * kRate);
  std::vector<std::int16_t> out(count);
  double phase = 0;
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double hz = from_hz + (to_hz - from_hz) * t / seconds;
    phase += 2 * std::numbers::pi * hz / kRate;
    const double envelope = std::min(1.0, t / 0.003) * std::exp(-t / decay);
    out[i] = static_cast<std::int16_t>(32767 * level * envelope * std::sin(phase));
  }
  return out;
}

}  // namespace

std::vector<std::int16_t> PulseCues::tone(std::string_view cue) {
  // A light, high tick when listening starts; a lower, rounder pop at the end.
  if (cue == "Tink") return glide(0.06, 2400, 2300, 0.35, 0.012);
  if (cue == "Pop") return glide(0.08, 900, 320, 0.45, 0.02);
  return {};
}

const char* PulseCues::sample_name(std::string_view cue) {
  if (cue == "Tink") return "vesk-dictation-start";
  if (cue == "Pop") return "vesk-dictation-end";
  return nullptr;
}

PulseCues::PulseCues()
    : connection_(
          [](pa_context* context) {
            // Every new connection may be to a new server: upload again.
            upload(context, "Tink");
            upload(context, "Pop");
          },
          nullptr) {}

void PulseCues::upload(pa_context* context, const char* cue) {
  auto samples = std::make_unique<std::vector<std::int16_t>>(tone(cue));
  const std::size_t bytes = samples->size() * sizeof(std::int16_t);
  pa_stream* stream = pa_stream_new(context, sample_name(cue), &kSpec, nullptr);
  if (!stream) return;
  // The stream owns the samples until the server has them.
  pa_stream_set_state_callback(
      stream,
      [](pa_stream* s, void* data) {
        auto* held = static_cast<std::vector<std::int16_t>*>(data);
        switch (pa_stream_get_state(s)) {
          case PA_STREAM_READY:
            pa_stream_write(s, held->data(), held->size() * sizeof(std::int16_t), nullptr, 0, PA_SEEK_RELATIVE);
            pa_stream_finish_upload(s);
            break;
          case PA_STREAM_FAILED:
          case PA_STREAM_TERMINATED:
            pa_stream_set_state_callback(s, nullptr, nullptr);
            delete held;
            pa_stream_unref(s);
            break;
          default: break;
        }
      },
      samples.get());
  if (pa_stream_connect_upload(stream, bytes) < 0) {
    // The state callback never runs: the samples go with this scope.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
    return;
  }
  static_cast<void>(samples.release());
}

void PulseCues::play(std::string_view cue) {
  const char* name = sample_name(cue);
  if (!name) return;
  PulseConnection::Lock lock(connection_);
  // Not connected: the cue is skipped rather than waited for.
  if (pa_context* context = connection_.ready_context())
    OperationPtr(pa_context_play_sample(context, name, nullptr, PA_VOLUME_NORM, nullptr, nullptr));
}

}  // namespace vesk::linux_ui
