#pragma once
// What happens to a captured picture before it is encoded: blocked windows
// painted over, the pointer drawn in, the size brought down to what is sent.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/screen.h"

namespace vesk::computer {

// The colour that covers windows of blocked apps (xRGB): a plain mid grey,
// so the cover reads as "something is here" rather than as a dark window.
inline constexpr std::uint32_t kHiddenColour = 0xff808080;

// A picture that owns its pixels.
// Move-only: `view` points into `buffer`.
struct OwnedPixels {
  std::vector<std::uint32_t> buffer;
  platform::Pixels view;

  OwnedPixels() = default;
  OwnedPixels(OwnedPixels&&) = default;
  OwnedPixels& operator=(OwnedPixels&&) = default;
  OwnedPixels(const OwnedPixels&) = delete;
  OwnedPixels& operator=(const OwnedPixels&) = delete;
};

// Fills the rectangles (clipped to the picture) with kHiddenColour.
void paint_over(platform::Pixels& pixels, const std::vector<platform::PixelRect>& rects);

// Draws the pointer over the picture, blending by its alpha.
void draw_pointer(platform::Pixels& pixels, const platform::PointerImage& pointer);

// A copy resized to width x height: exact 2x2 averaging while the picture is
// at least twice too large, then bilinear filtering with edge pixels
// repeated. Never enlarges beyond what is asked; width and height >= 1.
OwnedPixels resize(const platform::Pixels& source, int width, int height);

}  // namespace vesk::computer
