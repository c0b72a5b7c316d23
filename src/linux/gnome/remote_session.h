#pragma once
// One remote-desktop session of mutter (GNOME's compositor) with a screen
// cast of every monitor linked to it, shared by the GNOME route's screen and
// input. The remote-desktop half is what makes input possible (and gives a
// headless seat its keyboard); the screen cast half gives the pictures, and
// its streams are what absolute pointer positions are given in.
//
// The session is opened when computer use needs it and closed once it has
// not been used for kIdleClose: the desktop shows that the screen is being
// shared while it is open, and a closed session costs nothing (no stream, no
// PipeWire connection, no wake-ups).
//
// Everything runs on the main thread; D-Bus calls are asynchronous, and a
// mutter that disappears (or closes the session) fails whatever waits and
// leaves the session closed, to be opened afresh by the next use.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/loop.h"
#include "platform/screen.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GUnixFDList GUnixFDList;

namespace vesk::linux_ui {

class PipeWireConnection;
class VideoStream;

class GnomeRemoteSession {
 public:
  static constexpr Duration kIdleClose = std::chrono::seconds(30);
  // How long opening may take before it counts as failed; the first frame
  // of a cast can take seconds on a busy machine.
  static constexpr Duration kOpenLimit = std::chrono::seconds(12);

  struct Monitor {
    std::string connector;
    platform::DisplayInfo info;  // points, and its place in stage coordinates
    bool primary = false;
    // Stream pixels per stage unit: the monitor's scale when the stage is
    // laid out in logical units, 1 when it is laid out in physical pixels.
    double stream_scale = 1;
    // Its rectangle in stage coordinates.
    double stage_width = 0;
    double stage_height = 0;
  };

  // `idle_close`: how long an unused session stays open (shorter in tests).
  GnomeRemoteSession(EventLoop& loop, GDBusConnection* bus, Duration idle_close = kIdleClose);
  ~GnomeRemoteSession();
  GnomeRemoteSession(const GnomeRemoteSession&) = delete;
  GnomeRemoteSession& operator=(const GnomeRemoteSession&) = delete;

  // Whether mutter's remote desktop and screen cast services are on the bus.
  bool available() const { return remote_desktop_owned_ && screen_cast_owned_; }

  // The monitors as mutter lays them out; nullopt when it cannot be asked.
  std::optional<std::vector<Monitor>> monitors();

  // Opens the session if it is not open; `ready(true)` once input can be sent
  // and every monitor's stream is connected, `ready(false)` when that failed.
  // Always answers on a later turn of the loop.
  void open(std::function<void(bool)> ready);
  bool is_open() const { return state_ == State::open; }
  // Counts as use: the session stays open for kIdleClose from now.
  void touch();
  void close();

  // The stream of the monitor `connector`, while open.
  VideoStream* stream(const std::string& connector);
  // Runs `fn` at the next frame of any stream, or when the session fails;
  // returns an id for cancel_frame_wait().
  std::uint64_t on_next_frame(std::function<void()> fn);
  void cancel_frame_wait(std::uint64_t id);

  // Sends one input event (a method of org.gnome.Mutter.RemoteDesktop.Session,
  // `args` floating or owned, consumed). Events sent before the session is
  // open wait for it, in order; they are dropped if it fails to open.
  void send_input(const char* method, GVariant* args);
  // The screen cast stream's object path for absolute motion on `connector`.
  std::optional<std::string> stream_path(const std::string& connector) const;
  // Sends `motion` absolute pointer motion at stage point (x, y): the monitor
  // that holds it (the nearest, for a point beyond the edges) and the
  // position in that monitor's stream pixels.
  void move_pointer(double x, double y);

  // A method of the open remote-desktop session with a reply (and the
  // descriptors that came with it); `done` gets nullptr when the call failed
  // or the session is not open. Always answers on a later turn.
  using Reply = std::function<void(GVariant* reply, GUnixFDList* fds)>;
  void call_session(const char* method, GVariant* args, Reply done);
  // Hears the signal `member` of the open remote-desktop session until the
  // session closes.
  void on_session_signal(const char* member, std::function<void(GVariant*)> fn);
  // Changes whenever the session is opened or closed: what belongs to one
  // session is dropped when it changes.
  std::uint64_t generation() const { return generation_; }

  // When the last input event went out.
  TimePoint last_input() const { return last_input_; }
  // When the newest frame of `connector`'s stream came (the epoch before any).
  TimePoint last_frame(const std::string& connector) const;

 private:
  enum class State { closed, opening, open };
  struct StreamSlot {
    std::string connector;
    std::string path;
    unsigned signal = 0;
    std::unique_ptr<VideoStream> stream;
    TimePoint last_frame{};
  };

  void fetch_monitors_async();
  void set_monitors(GVariant* state);
  void begin_open();
  void opened(bool ok);
  void record_monitors(std::size_t next);
  void start_session();
  bool streams_ready() const;
  void stream_added(std::size_t slot, std::uint32_t node);
  void wake_frame_waiters();
  void flush_pending_input();
  // Keeps an event (owned) for when the session is open; an empty method is
  // absolute motion by connector, resolved to its stream then.
  void queue_input(std::string method, GVariant* args);
  void arm_idle();
  // Drops the session (and its streams) and fails every waiter.
  void drop();

  EventLoop& loop_;
  GDBusConnection* bus_;
  const Duration idle_close_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::uint64_t generation_ = 0;

  bool remote_desktop_owned_ = false;
  bool screen_cast_owned_ = false;
  unsigned watch_remote_desktop_ = 0;
  unsigned watch_screen_cast_ = 0;
  unsigned monitors_changed_signal_ = 0;
  std::optional<std::vector<Monitor>> monitors_;

  State state_ = State::closed;
  std::vector<std::function<void(bool)>> ready_;
  std::string remote_desktop_path_;
  std::string screen_cast_path_;
  unsigned closed_signal_ = 0;
  std::vector<unsigned> session_signals_;
  std::vector<StreamSlot> streams_;
  bool devices_ready_ = false;
  std::unique_ptr<PipeWireConnection> pipewire_;
  TimerId open_limit_ = 0;
  TimerId idle_timer_ = 0;

  std::map<std::uint64_t, std::function<void()>> frame_waiters_;
  std::uint64_t next_waiter_ = 1;
  std::vector<std::pair<std::string, GVariant*>> pending_input_;
  TimePoint last_input_{};
};

// A stable id of a monitor, from its connector name.
platform::DisplayId gnome_display_id(const std::string& connector);

}  // namespace vesk::linux_ui
