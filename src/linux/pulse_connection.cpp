/*
 * Runs one PulseAudio context on a threaded mainloop and replaces it on demand. The constructor
 * creates the loop, starts a context connecting under the loop's lock, then starts the loop's
 * thread. on_state reports readiness or loss from that thread, and lost sets the flag that
 * reconnect_if_lost checks. Every connect first drops the old context.
 */
#include "linux/pulse_connection.h"

#include <pulse/pulseaudio.h>

namespace vesk::linux_ui {

void PulseConnection::FreeLoop::operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }

PulseConnection::Lock::Lock(const PulseConnection& connection) : loop_(connection.loop_.get()) {
  if (loop_) pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() {
  if (loop_) pa_threaded_mainloop_unlock(loop_);
}

PulseConnection::PulseConnection(std::function<void(pa_context*)> on_ready, std::function<void()> on_lost)
    : loop_(pa_threaded_mainloop_new()), on_ready_(std::move(on_ready)), on_lost_(std::move(on_lost)) {
  // Without a loop, Lock does nothing and reconnect_if_lost returns early.
  if (!loop_) return;
  {
    Lock lock(*this);
    connect();
  }
  pa_threaded_mainloop_start(loop_.get());
}

PulseConnection::~PulseConnection() {
  if (!loop_) return;
  // Stopping joins the loop's thread.
  pa_threaded_mainloop_stop(loop_.get());
  // The loop's thread is gone: nothing else touches the connection now.
  drop_context();
}

pa_context* PulseConnection::ready_context() {
  // A context that is still connecting counts as good and is left alone. Only an absent, failed or
  // terminated one is replaced, and the caller gets nullptr until the new one reports ready.
  if (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) connect();
  return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY ? context_ : nullptr;
}

void PulseConnection::reconnect_if_lost() {
  if (!loop_ || !lost_) return;
  Lock lock(*this);
  if (!context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) connect();
}

void PulseConnection::connect() {
  drop_context();
  lost_ = false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_.get()), "Vesk");
  if (!context_) return lost();
  pa_context_set_state_callback(context_, &PulseConnection::on_state, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
}

void PulseConnection::drop_context() {
  if (!context_) return;
  // The callbacks are cleared before disconnecting, because disconnecting moves the context to
  // terminated. on_state would otherwise report a loss for a context that is only being replaced.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

void PulseConnection::lost() {
  lost_ = true;
  if (on_lost_) on_lost_();
}

void PulseConnection::on_state(pa_context* c, void* data) {
  auto* self = static_cast<PulseConnection*>(data);
  switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
      if (self->on_ready_) self->on_ready_(c);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: self->lost(); break;
    default: break;
  }
  // Wakes any thread waiting in pa_threaded_mainloop_wait.
  pa_threaded_mainloop_signal(self->loop_.get(), 0);
}

}  // namespace vesk::linux_ui
