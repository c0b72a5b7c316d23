#pragma once
// Microphones and capture through the PulseAudio client API (which PipeWire
// also serves). The connection keeps the source list current from the
// server's change events, so reading it never waits; a capture ends as lost
// when its source goes away instead of moving to another microphone.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux/pulse_connection.h"
#include "platform/audio_capture.h"

struct pa_source_info;

namespace vesk::linux_ui {

class PulseCapture final : public platform::AudioCapture {
 public:
  // Connects in the background.
  PulseCapture();

  // The sources as last reported by the server; empty while not connected.
  std::vector<platform::AudioSource> sources() const override;
  std::unique_ptr<platform::AudioStream> start(const std::string& source, OnAudio on_audio,
                                               std::function<void()> on_lost) override;

 private:
  void list(pa_context* context);
  static void on_source(pa_context*, const pa_source_info* info, int eol, void* data);

  mutable std::mutex mutex_;  // guards `sources_` for readers off the connection's thread
  std::vector<platform::AudioSource> sources_;
  std::vector<platform::AudioSource> incoming_;  // a listing in progress
  // Last: it calls into the members above until it is gone.
  mutable PulseConnection connection_;
};

}  // namespace vesk::linux_ui
