/*
 * Builds a screenshot tool context on a manual loop with a fake screen, fake apps and a
 * testing::UnusedInput, plus helpers that run the tool to completion, format the expected failure
 * text and decode the returned base64 JPEG into RGB pixels for colour checks. The members are
 * declared in the order they depend on each other. screen and apps take the loop, state takes all
 * four, and ctx takes state, so reordering them would build a member from one not yet constructed.
 */
#pragma once
// A tool context on a manual loop, a fake screen and a fake desktop, and a
// JPEG reader to look at what the tool sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/manual_loop.h"
#include "computer/tools.h"
#include "platform/input.h"
#include "support/unused_input.h"
#include "support/fake_apps.h"
#include "support/fake_screen.h"

namespace vesk::computer {

struct Harness {
  ManualLoop loop;
  testing::FakeScreen screen{loop};
  testing::UnusedInput input;
  testing::FakeApps apps{loop};
  ToolState state{loop, screen, input, apps};
  ToolContext ctx{state, {}};

  // Answers every capture with a whole-display picture of one colour.
  void show(double width, double height, int pixel_width, int pixel_height, std::uint32_t xrgb = 0x204060) {
    // One display, id 7, sized in points by width and height and named as the main display. The
    // capture's pixel size is given separately and may differ, which is how scaling from dense
    // displays is exercised.
    screen.shown = platform::Displays{{{7, width, height}}, 7};
    platform::Capture c;
    c.pixels = testing::solid_pixels(pixel_width, pixel_height, xrgb);
    screen.auto_answer = std::move(c);
  }

  // Runs the tool until nothing more happens without the clock moving.
  Output take(Json extra = Json::object()) {
    auto task = screenshot(ctx, std::move(extra));
    loop.run_until_idle();
    EXPECT_TRUE(task.done()) << "the screenshot did not finish";
    // A default Output is returned for a task still pending, after the expectation above has
    // already failed the test.
    if (!task.done()) return {};
    return task.result();
  }
};

inline std::string failure_text(std::string_view message) {
  return R"({"error":")" + std::string(message) + R"(","ok":false})";
}

inline std::optional<std::vector<std::uint8_t>> from_base64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Only text made of whole 4-character groups is accepted, so unpadded base64 is rejected.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' counts as padding only in the last group and only in its third or fourth place. Any
      // alphabet character after padding, or any character outside the alphabet, rejects the text.
      // E.g. "QQ==" gives v = {16, 16, 0, 0} and pad 2, so n = 0x410000 and one byte, 0x41.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if ((v[k] = value(c)) < 0 || pad) {
        return std::nullopt;
      }
    }
    // Four 6-bit values are packed into 24 bits and split into three bytes, with one byte dropped
    // for each padding character.
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(n >> 16);
    if (pad < 2) out.push_back((n >> 8) & 0xff);
    if (pad < 1) out.push_back(n & 0xff);
  }
  return out;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // {r, g, b} at a pixel.
  std::array<int, 3> at(int x, int y) const {
    // Row-major order with three bytes per pixel and no row padding, which matches the pitch of 0
    // passed to tjDecompress2 with TJPF_RGB.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

inline std::optional<Decoded> decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  tjhandle tj = tjInitDecompress();
  Decoded d;
  int subsampling = 0, colourspace = 0;
  // The header is read first to learn the width and height before the buffer is sized.
  bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colourspace) == 0;
  if (ok) {
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) == 0;
  }
  // The handle is freed on both the success and the failure path.
  tjDestroy(tj);
  if (!ok) return std::nullopt;
  return d;
}

inline std::optional<Decoded> decode_image(const Output& out) {
  if (!out.image) return std::nullopt;
  auto bytes = from_base64(*out.image);
  if (!bytes) return std::nullopt;
  return decode_jpeg(*bytes);
}

// Colour comparison that allows for JPEG's losses.
MATCHER_P3(NearRgb, r, g, b, "") {
  const auto& c = arg;
  // Each channel may differ by up to 24 levels, to allow for JPEG's losses.
  const int tolerance = 24;
  return std::abs(c[0] - r) <= tolerance && std::abs(c[1] - g) <= tolerance && std::abs(c[2] - b) <= tolerance;
}

}  // namespace vesk::computer
