#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lumetra::imaging {
namespace {

// Which source pixels feed one output pixel along an axis, and with what weights (summing to 1).
struct Taps {
  std::vector<uint32_t> first;   // per output pixel
  std::vector<uint32_t> offset;  // per output pixel, into weights; one extra entry at the end
  std::vector<float> weights;
};

Taps plan_axis(uint32_t src, uint32_t dst) {
  Taps taps;
  taps.first.reserve(dst);
  taps.offset.reserve(dst + 1);
  taps.offset.push_back(0);
  const double scale = static_cast<double>(src) / dst;
  if (src > dst) {
    for (uint32_t i = 0; i < dst; ++i) {
      double lo = i * scale, hi = (i + 1) * scale;
      auto start = static_cast<uint32_t>(lo);
      auto end = std::min<uint32_t>(src, static_cast<uint32_t>(std::ceil(hi)));
      taps.first.push_back(start);
      for (uint32_t j = start; j < end; ++j) {
        double cover = std::min<double>(hi, j + 1) - std::max<double>(lo, j);
        taps.weights.push_back(static_cast<float>(cover / scale));
      }
      taps.offset.push_back(static_cast<uint32_t>(taps.weights.size()));
    }
  } else {
    for (uint32_t i = 0; i < dst; ++i) {
      double x = (i + 0.5) * scale - 0.5;
      x = std::clamp(x, 0.0, static_cast<double>(src - 1));
      auto left = static_cast<uint32_t>(x);
      double frac = x - left;
      taps.first.push_back(left);
      taps.weights.push_back(static_cast<float>(1.0 - frac));
      if (left + 1 < src) taps.weights.push_back(static_cast<float>(frac));
      taps.offset.push_back(static_cast<uint32_t>(taps.weights.size()));
    }
  }
  return taps;
}

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

}  // namespace

Size fit_within(Size size, uint32_t box) {
  if (size.width == 0 || size.height == 0) return {0, 0};
  double ratio =
      std::min(static_cast<double>(box) / size.width, static_cast<double>(box) / size.height);
  auto side = [&](uint32_t v) {
    double scaled = std::round(v * ratio);  // halves away from zero
    scaled = std::clamp(scaled, 1.0, static_cast<double>(std::numeric_limits<uint32_t>::max()));
    return static_cast<uint32_t>(scaled);
  };
  return {side(size.width), side(size.height)};
}

Image resize_area(const Image& image, Size target) {
  Image out;
  out.width = target.width;
  out.height = target.height;
  out.format = image.format;
  out.pixels.assign(out.row_bytes() * out.height, 0);
  if (image.empty() || target.width == 0 || target.height == 0) return out;
  if (image.size() == target) {
    out.pixels = image.pixels;
    return out;
  }
  const size_t ch = image.channels();

  // Horizontal pass into floats (target width × source height), then the vertical pass.
  const Taps tx = plan_axis(image.width, target.width);
  std::vector<float> mid(size_t{target.width} * image.height * ch);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.pixels.data() + y * image.row_bytes();
    float* dst = mid.data() + size_t{y} * target.width * ch;
    for (uint32_t x = 0; x < target.width; ++x) {
      const uint8_t* s = src + size_t{tx.first[x]} * ch;
      const float* w = tx.weights.data() + tx.offset[x];
      const uint32_t n = tx.offset[x + 1] - tx.offset[x];
      for (size_t c = 0; c < ch; ++c) {
        float sum = 0;
        for (uint32_t k = 0; k < n; ++k) sum += w[k] * s[k * ch + c];
        dst[x * ch + c] = sum;
      }
    }
  }

  const Taps ty = plan_axis(image.height, target.height);
  const size_t row = size_t{target.width} * ch;
  std::vector<float> acc(row);
  for (uint32_t y = 0; y < target.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const uint32_t n = ty.offset[y + 1] - ty.offset[y];
    for (uint32_t k = 0; k < n; ++k) {
      const float w = ty.weights[ty.offset[y] + k];
      const float* src = mid.data() + size_t{ty.first[y] + k} * row;
      for (size_t i = 0; i < row; ++i) acc[i] += w * src[i];
    }
    uint8_t* dst = out.pixels.data() + y * row;
    for (size_t i = 0; i < row; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

Image to_rgb(Image image) {
  if (image.format == PixelFormat::kRgb) return image;
  const size_t ch = image.channels();
  const size_t count = size_t{image.width} * image.height;
  std::vector<uint8_t> rgb(count * 3);
  const uint8_t* src = image.pixels.data();
  for (size_t i = 0; i < count; ++i, src += ch) {
    if (ch <= 2) {
      rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = src[0];
    } else {
      rgb[3 * i] = src[0];
      rgb[3 * i + 1] = src[1];
      rgb[3 * i + 2] = src[2];
    }
  }
  image.pixels = std::move(rgb);
  image.format = PixelFormat::kRgb;
  return image;
}

}  // namespace lumetra::imaging
