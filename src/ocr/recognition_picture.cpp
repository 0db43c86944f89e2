#include "ocr/recognition_picture.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumetra::ocr {
namespace {

imaging::Image to_rgb(const imaging::Image& in) {
  if (in.format == imaging::PixelFormat::kRgb) return in;
  imaging::Image out;
  out.width = in.width;
  out.height = in.height;
  out.format = imaging::PixelFormat::kRgb;
  const size_t pixels = static_cast<size_t>(in.width) * in.height;
  out.pixels.resize(pixels * 3);
  const size_t channels = in.channels();
  const bool gray = channels < 3;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* src = &in.pixels[i * channels];
    uint8_t* dst = &out.pixels[i * 3];
    dst[0] = src[0];
    dst[1] = gray ? src[0] : src[1];
    dst[2] = gray ? src[0] : src[2];
  }
  return out;
}

// The taps of one output sample along one axis: the first source index and the normalised
// weights of the source samples from there on.
struct Taps {
  size_t first = 0;
  std::vector<float> weights;
};

// A triangle (linear) filter whose support widens with the reduction, so every source sample
// contributes to the output.
std::vector<Taps> triangle_taps(uint32_t src, uint32_t dst) {
  std::vector<Taps> taps(dst);
  const double ratio = static_cast<double>(src) / dst;
  const double scale = std::max(ratio, 1.0);
  for (uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * ratio;
    const auto left = static_cast<int64_t>(std::floor(center - scale));
    const auto right = static_cast<int64_t>(std::ceil(center + scale));
    const int64_t lo = std::max<int64_t>(left, 0);
    const int64_t hi = std::min<int64_t>(right, src);
    Taps& t = taps[i];
    t.first = static_cast<size_t>(lo);
    double sum = 0;
    for (int64_t j = lo; j < hi; ++j) {
      double w = std::max(0.0, 1.0 - std::abs((j + 0.5 - center) / scale));
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum <= 0) {
      // Cannot happen for sizes of at least 1, but never divide by zero.
      t.first = std::min<size_t>(static_cast<size_t>(center), src - 1);
      t.weights.assign(1, 1.0f);
      continue;
    }
    for (float& w : t.weights) w = static_cast<float>(w / sum);
  }
  return taps;
}

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Rows are filtered one output row at a time (vertical pass into one float row, then horizontal),
// so the only intermediate buffer is a single source-width row.
imaging::Image resize_rgb(const imaging::Image& in, uint32_t width, uint32_t height) {
  const std::vector<Taps> across = triangle_taps(in.width, width);
  const std::vector<Taps> down = triangle_taps(in.height, height);
  imaging::Image out;
  out.width = width;
  out.height = height;
  out.format = imaging::PixelFormat::kRgb;
  out.pixels.resize(static_cast<size_t>(width) * height * 3);
  const size_t src_row = in.row_bytes();
  std::vector<float> row(src_row);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0.0f);
    const Taps& v = down[y];
    for (size_t k = 0; k < v.weights.size(); ++k) {
      const uint8_t* src = &in.pixels[(v.first + k) * src_row];
      const float w = v.weights[k];
      for (size_t i = 0; i < src_row; ++i) row[i] += w * src[i];
    }
    uint8_t* dst = &out.pixels[static_cast<size_t>(y) * width * 3];
    for (uint32_t x = 0; x < width; ++x) {
      const Taps& h = across[x];
      float r = 0, g = 0, b = 0;
      for (size_t k = 0; k < h.weights.size(); ++k) {
        const float* px = &row[(h.first + k) * 3];
        r += h.weights[k] * px[0];
        g += h.weights[k] * px[1];
        b += h.weights[k] * px[2];
      }
      dst[x * 3] = to_byte(r);
      dst[x * 3 + 1] = to_byte(g);
      dst[x * 3 + 2] = to_byte(b);
    }
  }
  return out;
}

}  // namespace

std::pair<uint32_t, uint32_t> recognition_size(uint32_t width, uint32_t height) {
  if (width <= kRecognitionMaxSide && height <= kRecognitionMaxSide) return {width, height};
  const double ratio = std::min(static_cast<double>(kRecognitionMaxSide) / width,
                                static_cast<double>(kRecognitionMaxSide) / height);
  const auto side = [ratio](uint32_t s) {
    return static_cast<uint32_t>(std::max(1.0, std::round(s * ratio)));
  };
  return {side(width), side(height)};
}

imaging::Image recognition_picture(const imaging::Image& picture) {
  if (picture.empty() || picture.pixels.size() < static_cast<size_t>(picture.width) *
                                                     picture.height * picture.channels()) {
    return {};
  }
  imaging::Image rgb = to_rgb(picture);
  const auto [width, height] = recognition_size(picture.width, picture.height);
  if (width == picture.width && height == picture.height) return rgb;
  return resize_rgb(rgb, width, height);
}

}  // namespace lumetra::ocr
