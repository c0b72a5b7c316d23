/*
 * Encodes BGRX pixels to JPEG with one turbojpeg compressor that is reused across calls.
 */
#include "computer/screenshot_encode.h"

#include <turbojpeg.h>

#include <memory>

namespace vesk::computer {
namespace {

struct CompressorDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// One compressor for the main thread, kept between screenshots.
tjhandle compressor() {
  // The compressor is created on the first call and destroyed at exit. If creation fails, the
  // handle stays null and every later encode returns nullopt.
  static std::unique_ptr<void, CompressorDeleter> handle(tjInitCompress());
  return handle.get();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg(const platform::Pixels& pixels, int quality) {
  tjhandle tj = compressor();
  if (!tj || !pixels.data || pixels.width <= 0 || pixels.height <= 0) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Four bytes per pixel in the order blue, green, red, and an unused byte. The stride is passed
  // in bytes, so padded rows are read correctly.
  const int rc = tjCompress2(tj, pixels.data, pixels.width, static_cast<int>(pixels.stride), pixels.height,
                             TJPF_BGRX, &out, &size, TJSAMP_420, quality, 0);
  // The library-allocated output is freed with tjFree on every path, including failure. The bytes
  // are copied into the vector before that happens.
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
  if (rc != 0 || !out || size == 0) return std::nullopt;
  return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace vesk::computer
