#pragma once
// Microphones and capture through the PulseAudio client API (which PipeWire
// also serves). One connection, on a thread of its own, keeps the source
// list current from the server's change events, so reading it never waits;
// a capture ends as lost when its source goes away instead of moving to
// another microphone.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_capture.h"

struct pa_threaded_mainloop;
struct pa_context;

namespace vesk::linux_ui {

class PulseCapture final : public platform::AudioCapture {
 public:
  // Connects in the background; a server that is not running yet is waited
  // for, and one that goes away is connected to again.
  PulseCapture();
  ~PulseCapture() override;

  // The sources as last reported by the server; empty while not connected.
  std::vector<platform::AudioSource> sources() const override;
  std::unique_ptr<platform::AudioStream> start(const std::string& source, OnAudio on_audio,
                                               std::function<void()> on_lost) override;

  struct Connection;

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace vesk::linux_ui
