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
  static std::unique_ptr<void, CompressorDeleter> handle(tjInitCompress());
  return handle.get();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg(const platform::Pixels& pixels, int quality) {
  tjhandle tj = compressor();
  if (!tj || !pixels.data || pixels.width <= 0 || pixels.height <= 0) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, pixels.data, pixels.width, static_cast<int>(pixels.stride), pixels.height,
                             TJPF_BGRX, &out, &size, TJSAMP_420, quality, 0);
  std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
  if (rc != 0 || !out || size == 0) return std::nullopt;
  return std::vector<std::uint8_t>(out, out + size);
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 3; n -= 3, p += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (n > 0) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (n == 2 ? std::uint32_t{p[1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (n == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

}  // namespace vesk::computer
