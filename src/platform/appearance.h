#pragma once
// The light or dark look of the app's windows and pages.
namespace vesk::platform {

enum class AppearanceMode { Light, Dark, System };

class Appearance {
 public:
  virtual ~Appearance() = default;
  // Light and Dark force a look on the app and every window (web views
  // included); System follows the desktop's own preference from then on.
  virtual void apply(AppearanceMode mode) = 0;
};

}  // namespace vesk::platform
