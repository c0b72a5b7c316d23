#include "linux/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <span>

namespace vesk::linux_ui {

namespace {

constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, 16000, 1};
// 64 ms of audio per fragment: small enough for prompt partial results.
constexpr std::uint32_t kFragmentBytes = 1024 * sizeof(std::int16_t);
// How long to wait before connecting again to a server that went away.
constexpr pa_usec_t kReconnectDelay = 2 * PA_USEC_PER_SEC;

struct FreeLoop {
  void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct UnrefOperation {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using OperationPtr = std::unique_ptr<pa_operation, UnrefOperation>;

// Holds the loop's lock for a scope (the loop's callbacks run under it).
class Locked {
 public:
  explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Locked() { pa_threaded_mainloop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

struct PulseCapture::Connection {
  std::unique_ptr<pa_threaded_mainloop, FreeLoop> loop{pa_threaded_mainloop_new()};
  pa_context* context = nullptr;  // owned; replaced on every reconnect
  pa_time_event* retry = nullptr;
  mutable std::mutex mutex;  // guards `sources` for readers off the loop
  std::vector<platform::AudioSource> sources;
  std::vector<platform::AudioSource> incoming;  // a listing in progress

  // Everything below runs on the loop's thread or under its lock.
  void connect() {
    drop_context();
    context = pa_context_new(pa_threaded_mainloop_get_api(loop.get()), "Vesk");
    if (!context) return;
    pa_context_set_state_callback(context, &Connection::on_state, this);
    pa_context_set_subscribe_callback(context, &Connection::on_event, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retry_later();
  }

  void drop_context() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  void retry_later() {
    {
      std::lock_guard lock(mutex);
      sources.clear();
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
    if (retry) api->time_free(retry);
    retry = nullptr;
    if (!context) return;
    retry = pa_context_rttime_new(
        context, pa_rtclock_now() + kReconnectDelay,
        [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
          auto* self = static_cast<Connection*>(data);
          a->time_free(e);
          self->retry = nullptr;
          self->connect();
        },
        this);
  }

  void list() { OperationPtr(pa_context_get_source_info_list(context, &Connection::on_source, this)); }

  static void on_state(pa_context* c, void* data) {
    auto* self = static_cast<Connection*>(data);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        OperationPtr(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
        self->list();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED: self->retry_later(); break;
      default: break;
    }
    pa_threaded_mainloop_signal(self->loop.get(), 0);
  }

  static void on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
    static_cast<Connection*>(data)->list();
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* self = static_cast<Connection*>(data);
    if (eol < 0) {
      self->incoming.clear();
      return;
    }
    if (eol) {
      std::lock_guard lock(self->mutex);
      self->sources = std::move(self->incoming);
      self->incoming.clear();
      return;
    }
    // Monitors of outputs are no microphones.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    self->incoming.push_back({info->name ? info->name : "", info->description ? info->description : ""});
  }
};

namespace {

// One recording stream. Its callbacks run on the loop's thread; destroying
// it under the loop's lock means none runs afterwards.
class PulseStream final : public platform::AudioStream {
 public:
  PulseStream(pa_threaded_mainloop* loop, pa_stream* stream, platform::AudioCapture::OnAudio on_audio,
              std::function<void()> on_lost)
      : loop_(loop), stream_(stream), on_audio_(std::move(on_audio)), on_lost_(std::move(on_lost)) {
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
  }
  ~PulseStream() override {
    Locked lock(loop_);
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
      auto lost = std::move(self->on_lost_);
      self->on_lost_ = nullptr;
      lost();
    }
  }

  pa_threaded_mainloop* loop_;
  pa_stream* stream_;
  platform::AudioCapture::OnAudio on_audio_;
  std::function<void()> on_lost_;
};

}  // namespace

PulseCapture::PulseCapture() : connection_(std::make_unique<Connection>()) {
  if (!connection_->loop) return;
  {
    Locked lock(connection_->loop.get());
    connection_->connect();
  }
  pa_threaded_mainloop_start(connection_->loop.get());
}

PulseCapture::~PulseCapture() {
  if (!connection_->loop) return;
  pa_threaded_mainloop_stop(connection_->loop.get());
  // The loop's thread is gone: nothing else touches the connection now.
  if (connection_->retry) pa_threaded_mainloop_get_api(connection_->loop.get())->time_free(connection_->retry);
  connection_->drop_context();
}

std::vector<platform::AudioSource> PulseCapture::sources() const {
  std::lock_guard lock(connection_->mutex);
  return connection_->sources;
}

std::unique_ptr<platform::AudioStream> PulseCapture::start(const std::string& source, OnAudio on_audio,
                                                           std::function<void()> on_lost) {
  auto& c = *connection_;
  if (!c.loop) return nullptr;
  pa_threaded_mainloop* loop = c.loop.get();
  Locked lock(loop);
  if (!c.context || pa_context_get_state(c.context) != PA_CONTEXT_READY) return nullptr;
  pa_stream* stream = pa_stream_new(c.context, "Dictation", &kSpec, nullptr);
  if (!stream) return nullptr;
  pa_buffer_attr attr{};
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
  pa_stream_state_t state;
  while ((state = pa_stream_get_state(stream)) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop);
  if (state != PA_STREAM_READY) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    return nullptr;
  }
  return std::make_unique<PulseStream>(loop, stream, std::move(on_audio), std::move(on_lost));
}

}  // namespace vesk::linux_ui
