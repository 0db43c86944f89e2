// A decoded picture in memory: 8-bit samples, interleaved, rows top to bottom without padding.
// Every decoder produces one; thumbnails, text reading and the embedding model consume them.
// A plain value, safe to move between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/decode_budget.h"

namespace lumetra::imaging {

// The value is the number of channels.
enum class PixelFormat : uint8_t { kGray = 1, kGrayAlpha = 2, kRgb = 3, kRgba = 4 };

// A picture's width and height in pixels.
struct Size {
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const Size&) const = default;
};

struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelFormat format = PixelFormat::kRgb;
  std::vector<uint8_t> pixels;  // width × height × channels() bytes
  // A decoded picture's share of the decode budget, held for as long as its pixels live: it moves
  // with the picture, copies and to_rgb's conversions of it hold it too, and it goes back when
  // the last of them is destroyed or assigned another picture. Pictures made otherwise (resized,
  // rendered) hold none; they are small next to the decodes they come from.
  std::shared_ptr<const DecodeBudget::Share> share = nullptr;

  size_t channels() const { return static_cast<size_t>(format); }
  size_t row_bytes() const { return static_cast<size_t>(width) * channels(); }
  bool empty() const { return width == 0 || height == 0; }
  Size size() const { return {width, height}; }
};

}  // namespace lumetra::imaging
