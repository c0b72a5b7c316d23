#pragma once
// What presence asks of dictation and speech. Presence runs without them
// when the app has no voice; the steps that need them are skipped then.
namespace vesk::presence {

class Voice {
 public:
  virtual ~Voice() = default;
  // Ends dictation at once, discarding any text not yet delivered.
  virtual void stop_dictation() = 0;
  virtual void stop_speaking() = 0;
};

}  // namespace vesk::presence
