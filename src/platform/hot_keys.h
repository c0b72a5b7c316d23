#pragma once
// System-wide key combinations that reach the app while another one is in
// front.
#include <cstdint>
#include <functional>

namespace vesk::platform {

// Combinations are written as the app stores them: the key code is a key's
// position on an ANSI keyboard (independent of the layout), the modifiers
// the classic hot-key bits.
inline constexpr std::uint32_t kHotKeyCommand = 0x100;
inline constexpr std::uint32_t kHotKeyShift = 0x200;
inline constexpr std::uint32_t kHotKeyOption = 0x800;
inline constexpr std::uint32_t kHotKeyControl = 0x1000;

class HotKeys {
 public:
  virtual ~HotKeys() = default;
  // Registers the combination under `id`, replacing what `id` held. False
  // when the system refuses it (another program holds it, the key does not
  // exist, or the session offers no global keys); nothing stays registered
  // then.
  virtual bool add(std::uint32_t id, std::uint32_t key_code, std::uint32_t modifiers) = 0;
  virtual void remove(std::uint32_t id) = 0;
  // Called on the main thread for the press and the release of a registered
  // combination; a key held down gives one press and one release.
  virtual void set_handler(std::function<void(std::uint32_t id, bool pressed)> handler) = 0;
};

}  // namespace vesk::platform
