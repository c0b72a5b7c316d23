/*
 * Captures microphone audio from a PulseAudio server as 16 kHz mono signed 16-bit samples and
 * keeps a list of input sources. When connected, the connection subscribes to source events and
 * lists sources; each event relists, on_source gathers into incoming_ and swaps it into sources_
 * under the mutex at the end. A lost connection clears the list. start creates a record stream
 * under the threaded loop's lock, waits for it to become ready, and hands it to a PulseStream,
 * whose read callback passes each fragment on and whose state callback reports loss once.
 */
#include "linux/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <span>

namespace vesk::linux_ui {

namespace {

// 16000 Hz, one channel, little-endian signed 16-bit.
constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, 16000, 1};
// 64 ms of audio per fragment: small enough for prompt partial results.
constexpr std::uint32_t kFragmentBytes = 1024 * sizeof(std::int16_t);
// Each operation handle is released at once; results arrive through the callback given to the
// call.
struct UnrefOperation {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using OperationPtr = std::unique_ptr<pa_operation, UnrefOperation>;

}  // namespace

namespace {

// One recording stream. Its callbacks run on the loop's thread; destroying
// it under the loop's lock means none runs afterwards.
class PulseStream final : public platform::AudioStream {
 public:
  // Takes over the one reference to stream; connection must outlive the object.
  PulseStream(const PulseConnection& connection, pa_stream* stream, platform::AudioCapture::OnAudio on_audio,
              std::function<void()> on_lost)
      : connection_(connection), stream_(stream), on_audio_(std::move(on_audio)), on_lost_(std::move(on_lost)) {
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
  }
  // Both callbacks are cleared under the loop's lock before disconnecting, so the state change
  // caused by the disconnect does not reach this object.
  ~PulseStream() override {
    PulseConnection::Lock lock(connection_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

 private:
  static void on_read(pa_stream* s, size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const void* bytes = nullptr;
    size_t size = 0;
    // Drains all readable data: each peek must be dropped before the next one, and byte sizes
    // become sample counts, e.g. 2048 bytes give 1024 samples.
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &size) == 0 && size > 0) {
      // A hole (no data) is skipped; the recognizer hears silence as a gap.
      if (bytes) { self->on_audio_(std::span(static_cast<const std::int16_t*>(bytes), size / sizeof(std::int16_t))); }
      pa_stream_drop(s);
    }
  }

  static void on_state(pa_stream* s, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    const auto state = pa_stream_get_state(s);
    // Failed: the source was removed (the stream may not move elsewhere) or
    // the server went away.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->on_lost_) {
      // Moved out and cleared before the call, so a later FAILED after TERMINATED finds it empty
      // and loss is reported once.
      auto lost = std::move(self->on_lost_);
      self->on_lost_ = nullptr;
      lost();
    }
  }

  const PulseConnection& connection_;
  pa_stream* stream_;
  platform::AudioCapture::OnAudio on_audio_;
  std::function<void()> on_lost_;
};

}  // namespace

PulseCapture::PulseCapture()
    : connection_(
          [this](pa_context* context) {
            pa_context_set_subscribe_callback(
                context,
                [](pa_context* c, pa_subscription_event_type_t, uint32_t, void* data) {
                  static_cast<PulseCapture*>(data)->list(c);
                },
                this);
            // Subscribes only to source events; each one triggers a full relist through the
            // callback set above.
            OperationPtr(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
            list(context);
          },
          [this] {
            std::lock_guard lock(mutex_);
            sources_.clear();
          }) {}

void PulseCapture::list(pa_context* context) {
  OperationPtr(pa_context_get_source_info_list(context, &PulseCapture::on_source, this));
}

void PulseCapture::on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* self = static_cast<PulseCapture*>(data);
  // A failed listing discards the partial list and leaves sources_ as it was.
  if (eol < 0) {
    self->incoming_.clear();
    return;
  }
  // The end of the list replaces sources_ in one step, so readers never see a half-built list.
  if (eol) {
    std::lock_guard lock(self->mutex_);
    self->sources_ = std::move(self->incoming_);
    self->incoming_.clear();
    return;
  }
  // Monitors of outputs are no microphones.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  // Null names or descriptions become empty strings.
  self->incoming_.push_back({info->name ? info->name : "", info->description ? info->description : ""});
}

std::vector<platform::AudioSource> PulseCapture::sources() const {
  // A server that went away is asked again; its list comes with its events.
  connection_.reconnect_if_lost();
  std::lock_guard lock(mutex_);
  return sources_;
}

std::unique_ptr<platform::AudioStream> PulseCapture::start(const std::string& source, OnAudio on_audio,
                                                           std::function<void()> on_lost) {
  pa_threaded_mainloop* loop = connection_.loop();
  if (!loop) return nullptr;
  PulseConnection::Lock lock(connection_);
  pa_context* context = connection_.ready_context();
  if (!context) return nullptr;
  pa_stream* stream = pa_stream_new(context, "Dictation", &kSpec, nullptr);
  if (!stream) return nullptr;
  pa_buffer_attr attr{};
  // A maxlength of -1 lets the server choose; ADJUST_LATENCY makes fragsize set the latency;
  // DONT_MOVE makes the stream fail instead of moving when its source goes. An empty source name
  // means the server's default source.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.fragsize = kFragmentBytes;
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0) {
    pa_stream_unref(stream);
    return nullptr;
  }
  // The local server answers at once; the wait ends on ready or failed.
  pa_stream_set_state_callback(
      stream, [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); }, loop);
  // pa_threaded_mainloop_wait releases the lock while waiting, letting the loop thread run the
  // callback above, which signals on every state change.
  pa_stream_state_t state;
  while ((state = pa_stream_get_state(stream)) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop);
  if (state != PA_STREAM_READY) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    return nullptr;
  }
  // PulseStream's constructor replaces the temporary state callback with its own.
  return std::make_unique<PulseStream>(connection_, stream, std::move(on_audio), std::move(on_lost));
}

}  // namespace vesk::linux_ui
