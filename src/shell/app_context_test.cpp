#include "shell/app_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumetra::shell::app_context_test {
namespace {

// One pixel of packed RGBA rows.
struct IconPixel {
  uint8_t r, g, b, a;
};
IconPixel icon_pixel(const std::vector<uint8_t>& rgba, int side, int x, int y) {
  const uint8_t* p = &rgba[(size_t(y) * side + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The icon is the built-in SVG drawn at each size the windows and the tray ask for, not the disc
// that stands in where SVG cannot be drawn: the disc is one flat colour, the drawing has the
// frame's dark green, the photo's light green and a transparent margin.
TEST(AppIconTest, IsTheDrawnSvgAtEverySize) {
  for (const int side : {16, kDefaultIconSide, 48, 128}) {
    SCOPED_TRACE(side);
    const std::vector<uint8_t> rgba = app_icon_rgba(side);
    ASSERT_EQ(rgba.size(), size_t(side) * side * 4);
    EXPECT_EQ(icon_pixel(rgba, side, 0, 0).a, 0);
    EXPECT_EQ(icon_pixel(rgba, side, side - 1, 0).a, 0);
    bool frame = false, photo = false;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const IconPixel p = icon_pixel(rgba, side, x, y);
        if (p.a != 0xff) continue;
        frame |= p.r < 0x28 && p.g > 0x50 && p.g < 0x70 && p.b > 0x38 && p.b < 0x50;
        photo |= p.r > 0xc8 && p.g > 0xdc && p.b > 0xc0 && p.g > p.r;
      }
    }
    EXPECT_TRUE(frame);
    EXPECT_TRUE(photo);
  }
  // The context's default icon, which the tray writes out, is the same drawing.
  AssetTable none{};
  auto context = build_app_context(none);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->default_icon_rgba, app_icon_rgba(kDefaultIconSide));
}

}  // namespace
}  // namespace lumetra::shell::app_context_test
