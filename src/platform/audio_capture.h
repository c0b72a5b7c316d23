#pragma once
// The sound server's microphones and capture from one of them.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vesk::platform {

struct AudioSource {
  std::string name;         // persistent id
  std::string description;  // shown to the person
};

// A running capture; destroying it stops the capture.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
};

class AudioCapture {
 public:
  using OnAudio = std::function<void(std::span<const std::int16_t> samples)>;
  virtual ~AudioCapture() = default;
  // Input sources without the monitors of outputs, in the server's order,
  // read afresh on every call.
  virtual std::vector<AudioSource> sources() const = 0;
  // Captures 16 kHz mono 16-bit audio from `source` ("" for the default) off
  // the main thread, handing small buffers to `on_audio` there; `on_lost`
  // (any thread) when the source or the server goes away. nullptr when the
  // capture cannot start.
  virtual std::unique_ptr<AudioStream> start(const std::string& source, OnAudio on_audio,
                                             std::function<void()> on_lost) = 0;
};

}  // namespace vesk::platform
