#pragma once
// A consumer of one PipeWire video stream in shared memory (BGRx, BGRA, RGBx
// or RGBA), as a desktop's screen cast delivers it. Its PipeWire loop runs
// inside the GLib main context (the loop's descriptor is a GSource there), so
// every callback below comes on the main thread and nothing needs a lock.
//
// The stream holds on to its newest frame (one buffer kept out of the
// producer's pool) and copies it only when asked: a screen that changes often
// costs no copies between screenshots. A frame comes only when the picture
// changes; `frames()` counts them so that a caller can wait for a fresh one.
//
// Used by the GNOME route (mutter's screen casts) and by the portals' route,
// which hands in the descriptor the portal opened.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen.h"

struct pw_loop;
struct pw_context;
struct pw_core;

namespace vesk::linux_ui {

// One connection to a PipeWire daemon, served from the main context.
class PipeWireConnection {
 public:
  // Connects to the session's daemon, or through `fd` (taken over) where a
  // portal opened the remote. `failed` runs (on the main thread) when the
  // daemon goes away; nullptr when no connection could be made.
  static std::unique_ptr<PipeWireConnection> connect(std::function<void(std::string)> failed, int fd = -1);
  ~PipeWireConnection();
  PipeWireConnection(const PipeWireConnection&) = delete;
  PipeWireConnection& operator=(const PipeWireConnection&) = delete;

  pw_core* core() const { return core_; }

 private:
  struct Impl;
  explicit PipeWireConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  pw_core* core_ = nullptr;
};

class VideoStream {
 public:
  struct Events {
    std::function<void()> frame;               // a new frame is held
    std::function<void(std::string)> failed;   // the stream ended or broke
  };

  // Connects to the node `node` of `connection` (which must outlive it).
  VideoStream(PipeWireConnection& connection, std::uint32_t node, Events events);
  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  // Whether the stream could be set up at all.
  bool ok() const;
  // Frames received since the stream was connected.
  std::uint64_t frames() const;
  // A copy of the newest frame in the screen port's layout (blue, green,
  // red, unused byte), cut to the producer's crop region; nullopt before the
  // first frame.
  std::optional<platform::Pixels> copy_latest() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::linux_ui
