#include "linux/pulse_connection.h"

#include <pulse/pulseaudio.h>

namespace vesk::linux_ui {

namespace {

// How long to wait before connecting again to a server that went away.
constexpr pa_usec_t kReconnectDelay = 2 * PA_USEC_PER_SEC;

}  // namespace

void PulseConnection::FreeLoop::operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }

PulseConnection::Lock::Lock(const PulseConnection& connection) : loop_(connection.loop_.get()) {
  if (loop_) pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() {
  if (loop_) pa_threaded_mainloop_unlock(loop_);
}

PulseConnection::PulseConnection(std::function<void(pa_context*)> on_ready, std::function<void()> on_lost)
    : loop_(pa_threaded_mainloop_new()), on_ready_(std::move(on_ready)), on_lost_(std::move(on_lost)) {
  if (!loop_) return;
  {
    Lock lock(*this);
    connect();
  }
  pa_threaded_mainloop_start(loop_.get());
}

PulseConnection::~PulseConnection() {
  if (!loop_) return;
  pa_threaded_mainloop_stop(loop_.get());
  // The loop's thread is gone: nothing else touches the connection now.
  if (retry_) pa_threaded_mainloop_get_api(loop_.get())->time_free(retry_);
  drop_context();
}

pa_context* PulseConnection::ready_context() const {
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY ? context_ : nullptr;
}

void PulseConnection::connect() {
  drop_context();
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "Vesk");
  if (!context_) return;
  pa_context_set_state_callback(context_, &PulseConnection::on_state, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) retry_later();
}

void PulseConnection::drop_context() {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

void PulseConnection::retry_later() {
  if (on_lost_) on_lost_();
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_.get());
  if (retry_) api->time_free(retry_);
  retry_ = nullptr;
  if (!context_) return;
  retry_ = pa_context_rttime_new(
      context_, pa_rtclock_now() + kReconnectDelay,
      [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
        auto* self = static_cast<PulseConnection*>(data);
        a->time_free(e);
        self->retry_ = nullptr;
        self->connect();
      },
      this);
}

void PulseConnection::on_state(pa_context* c, void* data) {
  auto* self = static_cast<PulseConnection*>(data);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      if (self->on_ready_) self->on_ready_(c);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: self->retry_later(); break;
    default: break;
  }
  pa_threaded_mainloop_signal(self->loop_.get(), 0);
}

}  // namespace vesk::linux_ui
