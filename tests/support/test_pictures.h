// Synthetic 8-bit RGB pictures for the frame-selection tests: flat, and fine checkerboards whose
// contrast sets their sharpness, over a flat or a half-bright background.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace lumetra::test {

inline imaging::Image flat_picture(uint32_t w, uint32_t h, uint8_t value) {
  return {w, h, imaging::PixelFormat::kRgb, std::vector<uint8_t>(size_t{w} * h * 3, value)};
}

// A one-pixel checkerboard of `base` ± `amplitude`; with `split`, the left half is 100 brighter.
inline imaging::Image checker_picture(uint32_t w, uint32_t h, int base, int amplitude,
                                      bool split = false) {
  imaging::Image image{w, h, imaging::PixelFormat::kRgb, {}};
  image.pixels.reserve(size_t{w} * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      int v = base + ((x + y) % 2 ? amplitude : -amplitude) + (split && x < w / 2 ? 100 : 0);
      const auto c = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      image.pixels.insert(image.pixels.end(), {c, c, c});
    }
  }
  return image;
}

}  // namespace lumetra::test
