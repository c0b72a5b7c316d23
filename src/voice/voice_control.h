#pragma once
// What other parts of the shell (the device reset, the quick chat hand-over)
// may ask of voice: stop dictating and stop speaking.
namespace vesk::voice {

class VoiceControl {
 public:
  virtual ~VoiceControl() = default;
  virtual void stop_dictation() = 0;
  virtual void stop_speech() = 0;
};

}  // namespace vesk::voice
