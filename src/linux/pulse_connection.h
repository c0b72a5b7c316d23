#pragma once
// One connection to the sound server (PulseAudio, or PipeWire serving its
// protocol) on a thread of its own. A server that is missing or went away is
// connected to again when the connection is next used, never on a timer, so
// nothing runs while the app is idle; `on_ready` runs on the connection's
// thread after every (re)connection.
#include <atomic>
#include <functional>
#include <memory>

struct pa_threaded_mainloop;
struct pa_context;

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

  // Under the lock: the context when it is ready, otherwise nullptr (and a
  // new connection is started when the last one failed).
  pa_context* ready_context();
  // Starts a new connection when the last one failed. Takes the lock only
  // then, so a caller on the main thread never waits on the connection's
  // thread while the connection is well.
  void reconnect_if_lost();
  pa_threaded_mainloop* loop() const { return loop_.get(); }

 private:
  struct FreeLoop {
    void operator()(pa_threaded_mainloop* m) const;
  };
  void connect();
  void drop_context();
  void lost();
  static void on_state(pa_context* c, void* data);

  std::unique_ptr<pa_threaded_mainloop, FreeLoop> loop_;
  pa_context* context_ = nullptr;  // owned; replaced on every reconnect
  std::function<void(pa_context*)> on_ready_;
  std::function<void()> on_lost_;
  std::atomic<bool> lost_{false};
};

}  // namespace vesk::linux_ui
