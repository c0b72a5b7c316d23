/*
 * Prepares a captured picture of 32-bit pixels for encoding. It fills rectangles with a flat
 * colour, blends a pointer image over the picture with pixman, and resizes. Resizing first halves
 * by exact 2x2 averaging while the picture is at least twice too large. It then does a final
 * bilinear scale with pixman.
 */
#include "computer/screenshot_image.h"

#include <pixman.h>

#include <algorithm>
#include <cstring>

namespace vesk::computer {
namespace {

using platform::Pixels;

// Rows are found through the byte stride, not the width, so pictures with padded rows work.
std::uint32_t* row(const Pixels& p, int y) {
  return reinterpret_cast<std::uint32_t*>(p.data + static_cast<std::size_t>(y) * p.stride);
}

// The buffer holds width x height zero-valued pixels with rows packed tightly, so the stride is
// exactly width x 4.
OwnedPixels allocate(int width, int height) {
  OwnedPixels out;
  out.buffer.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  out.view.width = width;
  out.view.height = height;
  out.view.stride = static_cast<std::size_t>(width) * 4;
  out.view.data = reinterpret_cast<std::uint8_t*>(out.buffer.data());
  return out;
}

// Each output pixel is the rounded mean of a 2x2 block. The channels are
// split into two interleaved halves so that four sums fit in 16-bit lanes
// of a 32-bit word; the compiler turns the loop into vector code.
OwnedPixels halve(const Pixels& src) {
  // An odd last column or row is dropped: 1367x769 halves to 683x384.
  const int w = src.width / 2;
  const int h = src.height / 2;
  OwnedPixels out = allocate(w, h);
  // The mask keeps bytes 0 and 2 of a word, so each 8-bit channel sits alone in a 16-bit lane.
  // Four channels sum to at most 1020, plus 2 for rounding, which fits in a lane.
  constexpr std::uint32_t kMask = 0x00ff00ff;
  // Adding 2 before dividing by 4 rounds to nearest: channels 10, 11, 11 and 11 sum to 43, and (43
  // + 2) >> 2 is 11.
  constexpr std::uint32_t kRound = 0x00020002;
  for (int y = 0; y < h; ++y) {
    const std::uint32_t* a = row(src, 2 * y);
    const std::uint32_t* b = row(src, 2 * y + 1);
    std::uint32_t* d = row(out.view, y);
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p0 = a[2 * x], p1 = a[2 * x + 1], p2 = b[2 * x], p3 = b[2 * x + 1];
      const std::uint32_t lo = (p0 & kMask) + (p1 & kMask) + (p2 & kMask) + (p3 & kMask) + kRound;
      // Bytes 1 and 3 are shifted down into the same lanes, so the fourth byte is averaged too.
      const std::uint32_t hi =
          ((p0 >> 8) & kMask) + ((p1 >> 8) & kMask) + ((p2 >> 8) & kMask) + ((p3 >> 8) & kMask) + kRound;
      // Masking after the shift drops bits that slid down from the lane above. The high-byte
      // results are then shifted back up by 8.
      d[x] = ((lo >> 2) & kMask) | (((hi >> 2) & kMask) << 8);
    }
  }
  return out;
}

// Holds one pixman reference and releases it on destruction. The type cannot be copied, so wrap
// returns it by guaranteed elision.
struct PixmanImage {
  pixman_image_t* image;
  explicit PixmanImage(pixman_image_t* i) : image(i) {}
  ~PixmanImage() {
    if (image) pixman_image_unref(image);
  }
  PixmanImage(const PixmanImage&) = delete;
  PixmanImage& operator=(const PixmanImage&) = delete;
};

// The pixman image uses p's bytes in place, so p must outlive the returned image; a failed
// creation leaves image null.
PixmanImage wrap(const Pixels& p) {
  return PixmanImage(pixman_image_create_bits(PIXMAN_x8r8g8b8, p.width, p.height,
                                              reinterpret_cast<std::uint32_t*>(p.data),
                                              static_cast<int>(p.stride)));
}

}  // namespace

void paint_over(Pixels& pixels, const std::vector<platform::PixelRect>& rects) {
  for (const auto& r : rects) {
    const int x0 = std::max(r.x, 0);
    const int y0 = std::max(r.y, 0);
    // The right and bottom edges are summed in long long, so a large x + width cannot overflow int
    // before clipping.
    const int x1 = std::min<long long>(static_cast<long long>(r.x) + r.width, pixels.width);
    const int y1 = std::min<long long>(static_cast<long long>(r.y) + r.height, pixels.height);
    // The end is never before the start. For a rect at x = -50 with width 30, x0 is 0 and x1 is
    // -20, so nothing is filled.
    for (int y = y0; y < y1; ++y) std::fill(row(pixels, y) + x0, row(pixels, y) + std::max(x0, x1), kHiddenColour);
  }
}

void draw_pointer(Pixels& pixels, const platform::PointerImage& pointer) {
  // A pointer image with fewer ARGB values than width x height is ignored rather than read past
  // its end.
  if (pointer.width <= 0 || pointer.height <= 0 ||
      pointer.argb.size() < static_cast<std::size_t>(pointer.width) * static_cast<std::size_t>(pointer.height))
    return;
  PixmanImage dst = wrap(pixels);
  PixmanImage src(pixman_image_create_bits(PIXMAN_a8r8g8b8, pointer.width, pointer.height,
                                           const_cast<std::uint32_t*>(pointer.argb.data()), pointer.width * 4));
  if (!dst.image || !src.image) return;
  // OVER blends the pointer by its alpha at (pointer.x, pointer.y); pixman clips whatever falls
  // outside the picture.
  pixman_image_composite32(PIXMAN_OP_OVER, src.image, nullptr, dst.image, 0, 0, 0, 0, pointer.x, pointer.y,
                           pointer.width, pointer.height);
}

OwnedPixels resize(const Pixels& source, int width, int height) {
  // Sizes below 1 are raised to 1, so the loop and the divisions below always have a positive
  // target.
  width = std::max(width, 1);
  height = std::max(height, 1);
  OwnedPixels halved;
  const Pixels* current = &source;
  // Example: 2880x1800 to 1366x853 halves once to 1440x900, which is less than twice the target,
  // then scales bilinearly by about 1.054. The source 2732x1536 to 1366x768 halves once and then
  // scales at 1:1.
  while (current->width >= 2 * width && current->height >= 2 * height) {
    // halve reads from the previous halved picture before the assignment replaces it, so that
    // source is still alive while it is read.
    halved = halve(*current);
    current = &halved.view;
  }
  OwnedPixels out = allocate(width, height);
  PixmanImage src = wrap(*current);
  PixmanImage dst = wrap(out.view);
  // If either image cannot be made, the all-zero buffer is returned at the asked size.
  if (!src.image || !dst.image) return out;
  pixman_transform_t transform;
  // The pixman transform maps destination coordinates to source coordinates, so the factors are
  // source size over target size.
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(static_cast<double>(current->width) / width),
                              pixman_double_to_fixed(static_cast<double>(current->height) / height));
  pixman_image_set_transform(src.image, &transform);
  pixman_image_set_filter(src.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // PAD repeats the edge pixels for samples that the filter takes just beyond the border.
  pixman_image_set_repeat(src.image, PIXMAN_REPEAT_PAD);
  pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, width, height);
  return out;
}

}  // namespace vesk::computer
