#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "computer/screenshot_encode.h"
#include "computer/screenshot_image.h"
#include "harness.h"

namespace vesk::computer {
namespace {

std::uint32_t pixel(const platform::Pixels& p, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(p.data + static_cast<std::size_t>(y) * p.stride)[x];
}

TEST(Resize, AveragesFinePatternsInsteadOfSkippingThem) {
  // One-pixel stripes of black and white, shrunk three times: every sent
  // pixel must be a mix. Plain bilinear filtering would pick whole stripes.
  auto src = testing::solid_pixels(4098, 300, 0x000000);
  for (int x = 1; x < 4098; x += 2) testing::fill_rect(src, x, 0, 1, 300, 0xffffff);

  OwnedPixels out = resize(src, 1366, 100);

  ASSERT_EQ(out.view.width, 1366);
  ASSERT_EQ(out.view.height, 100);
  for (int x = 0; x < 1366; x += 7) {
    const int green = (pixel(out.view, x, 50) >> 8) & 0xff;
    EXPECT_NEAR(green, 128, 3) << x;
  }
}

TEST(Resize, KeepsEdgesAndPlacesShapesInProportion) {
  auto src = testing::solid_pixels(1920, 1080, 0x00ff00);
  testing::fill_rect(src, 960, 0, 960, 1080, 0x0000ff);  // right half blue

  OwnedPixels out = resize(src, 1366, 768);

  // No dark seam from sampling outside the picture.
  EXPECT_EQ(pixel(out.view, 0, 0) & 0xffffff, 0x00ff00u);
  EXPECT_EQ(pixel(out.view, 1365, 767) & 0xffffff, 0x0000ffu);
  EXPECT_EQ(pixel(out.view, 680, 400) & 0xffffff, 0x00ff00u);
  EXPECT_EQ(pixel(out.view, 686, 400) & 0xffffff, 0x0000ffu);
}

TEST(PaintOver, ClipsRectanglesToThePicture) {
  auto p = testing::solid_pixels(20, 10, 0x123456);

  paint_over(p, {{-5, -5, 10, 8}, {15, 8, 100, 100}, {30, 30, 5, 5}, {2, 2, 0, 5}});

  EXPECT_EQ(pixel(p, 0, 0), kHiddenColour);
  EXPECT_EQ(pixel(p, 4, 2), kHiddenColour);
  EXPECT_EQ(pixel(p, 5, 2), 0x123456u);
  EXPECT_EQ(pixel(p, 4, 3), 0x123456u);
  EXPECT_EQ(pixel(p, 19, 9), kHiddenColour);
  EXPECT_EQ(pixel(p, 14, 9), 0x123456u);
}

}  // namespace
}  // namespace vesk::computer
