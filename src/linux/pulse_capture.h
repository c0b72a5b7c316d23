#pragma once
// Microphones and capture through the PulseAudio client API (which PipeWire
// also serves).
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture.h"

namespace vesk::linux_ui {

class PulseCapture final : public platform::AudioCapture {
 public:
  // Reads the source list with a bounded wait on the sound server.
  std::vector<platform::AudioSource> sources() const override;
  std::unique_ptr<platform::AudioStream> start(const std::string& source, OnAudio on_audio,
                                               std::function<void()> on_lost) override;
};

}  // namespace vesk::linux_ui
