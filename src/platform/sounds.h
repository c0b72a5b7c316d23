#pragma once
// Short event sounds played through the desktop's sound server.
#include <string_view>

namespace vesk::platform {

class Sounds {
 public:
  virtual ~Sounds() = default;
  // Plays the named cue ("Tink", "Pop") without waiting for it; an unknown
  // name or a missing sound server plays nothing.
  virtual void play(std::string_view cue) = 0;
};

}  // namespace vesk::platform
