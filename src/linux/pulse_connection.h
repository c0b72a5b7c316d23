#pragma once
// One connection to the sound server (PulseAudio, or PipeWire serving its
// protocol) on a thread of its own. A server that is not running yet is
// waited for, and one that goes away is connected to again; `on_ready` runs
// on the connection's thread after every (re)connection.
#include <functional>
#include <memory>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_time_event;

namespace vesk::linux_ui {

class PulseConnection {
 public:
  // `on_ready(context)` runs on the connection's thread under its lock;
  // `on_lost()` likewise when the server goes away.
  PulseConnection(std::function<void(pa_context*)> on_ready, std::function<void()> on_lost);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Holds the connection's lock for a scope: its callbacks run under it, so
  // nothing of the connection changes meanwhile.
  class Lock {
   public:
    explicit Lock(const PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Under the lock: the context when it is ready, otherwise nullptr.
  pa_context* ready_context() const;
  pa_threaded_mainloop* loop() const { return loop_.get(); }

 private:
  struct FreeLoop {
    void operator()(pa_threaded_mainloop* m) const;
  };
  void connect();
  void drop_context();
  void retry_later();
  static void on_state(pa_context* c, void* data);

  std::unique_ptr<pa_threaded_mainloop, FreeLoop> loop_;
  pa_context* context_ = nullptr;  // owned; replaced on every reconnect
  pa_time_event* retry_ = nullptr;
  std::function<void(pa_context*)> on_ready_;
  std::function<void()> on_lost_;
};

}  // namespace vesk::linux_ui
