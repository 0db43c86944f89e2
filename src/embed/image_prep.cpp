#include "embed/image_prep.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace lumetra::embed::image_prep {
namespace {

using imaging::Image;
using imaging::PixelFormat;

// Called only for pictures that are not RGB already.
Image to_rgb(const Image& image) {
  Image rgb{image.width, image.height, PixelFormat::kRgb, {}};
  const size_t pixels = size_t{image.width} * image.height;
  const size_t channels = image.channels();
  rgb.pixels.resize(pixels * 3);
  const uint8_t* src = image.pixels.data();
  uint8_t* dst = rgb.pixels.data();
  const bool gray = image.format == PixelFormat::kGray || image.format == PixelFormat::kGrayAlpha;
  for (size_t i = 0; i < pixels; ++i, src += channels, dst += 3) {
    dst[0] = src[0];
    dst[1] = gray ? src[0] : src[1];
    dst[2] = gray ? src[0] : src[2];
  }
  return rgb;
}

double catmull_rom(double x) {
  x = std::abs(x);
  if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
  if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
  return 0.0;
}

// The source range and normalised weights of every output position along one axis.
struct Taps {
  std::vector<uint32_t> first;  // first source index of output i
  std::vector<uint32_t> count;  // how many source indices it reads
  std::vector<float> weights;   // `stride` slots per output
  size_t stride = 0;
};

Taps compute_taps(uint32_t in_size, uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 2.0 * filter_scale;
  Taps taps;
  taps.stride = static_cast<size_t>(std::ceil(support)) * 2 + 2;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(taps.stride * out_size, 0.0f);
  std::vector<double> w(taps.stride);
  for (uint32_t i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const int64_t lo = std::max<int64_t>(static_cast<int64_t>(std::floor(center - support)), 0);
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(std::ceil(center + support)),
                                         static_cast<int64_t>(in_size));
    const size_t n =
        std::min<size_t>(static_cast<size_t>(std::max<int64_t>(hi - lo, 1)), taps.stride);
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
      // The distance between the output's centre and the source pixel's centre.
      w[k] = catmull_rom((static_cast<double>(lo + k) + 0.5 - center) / filter_scale);
      sum += w[k];
    }
    taps.first[i] = static_cast<uint32_t>(std::min<int64_t>(lo, in_size - 1));
    taps.count[i] = static_cast<uint32_t>(n);
    for (size_t k = 0; k < n; ++k) {
      taps.weights[i * taps.stride + k] = static_cast<float>(sum != 0.0 ? w[k] / sum : 0.0);
    }
  }
  return taps;
}

// out[x] = sum over k of weights[k] × src[k × stride + x], for x below `stride`. Works through
// the row in pieces that stay in the first-level cache while every tap is added.
void vertical_pass(const uint8_t* src, size_t stride, uint32_t taps, const float* weights,
                   float* __restrict out) {
  constexpr size_t kPiece = 1024;
  for (size_t begin = 0; begin < stride; begin += kPiece) {
    const size_t n = std::min(kPiece, stride - begin);
    float* __restrict acc = out + begin;
    std::fill(acc, acc + n, 0.0f);
    for (uint32_t k = 0; k < taps; ++k) {
      const uint8_t* __restrict row = src + k * stride + begin;
      const float w = weights[k];
      for (size_t x = 0; x < n; ++x) acc[x] += w * static_cast<float>(row[x]);
    }
  }
}

uint8_t to_sample(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// sample / 255, rounded once to a float.
const std::array<float, 256>& unit_samples() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i / 255.0);
    return t;
  }();
  return table;
}

}  // namespace

uint32_t token_budget(settings::ImageDetail detail) {
  return detail == settings::ImageDetail::kHigh ? 280 : 140;
}

Size target_size(uint32_t width, uint32_t height, uint32_t budget) {
  assert(budget > 0);
  const uint64_t w = std::max<uint32_t>(width, 1);
  const uint64_t h = std::max<uint32_t>(height, 1);
  const uint64_t patch_budget = uint64_t{kPatchesPerToken} * budget;
  const uint64_t long_side_cap = uint64_t{kSideStep} * budget;
  const double s = std::sqrt(static_cast<double>(patch_budget * kPatchSide * kPatchSide) /
                             (static_cast<double>(w) * static_cast<double>(h)));
  uint64_t out_w = 0;
  uint64_t out_h = static_cast<uint64_t>(std::floor(s * h / kSideStep)) * kSideStep;
  if (out_h == 0) {
    out_w = std::clamp<uint64_t>(w / h * kSideStep, kSideStep, long_side_cap);
    out_h = kSideStep;
  } else {
    out_w = static_cast<uint64_t>(std::floor(s * w / kSideStep)) * kSideStep;
    if (out_w == 0) {
      out_w = kSideStep;
      out_h = std::clamp<uint64_t>(h / w * kSideStep, kSideStep, long_side_cap);
    }
  }
  // Rounding in the square root can lift a side one step past the budget: take it back off the
  // longer side.
  while ((out_w / kPatchSide) * (out_h / kPatchSide) > patch_budget) {
    uint64_t& longer = out_w >= out_h ? out_w : out_h;
    longer -= kSideStep;
  }
  return {static_cast<uint32_t>(out_w), static_cast<uint32_t>(out_h)};
}

Image resize_rgb(const Image& image, uint32_t width, uint32_t height) {
  if (image.width == width && image.height == height) return image;
  Image out{width, height, PixelFormat::kRgb, {}};
  out.pixels.assign(size_t{width} * height * 3, 0);
  if (image.empty() || width == 0 || height == 0) return out;

  const Taps rows = compute_taps(image.height, height);
  const Taps cols = compute_taps(image.width, width);
  const size_t in_row = image.row_bytes();
  std::vector<float> line(in_row);
  for (uint32_t y = 0; y < height; ++y) {
    // Vertical pass into one row of floats, then the horizontal pass into the output row.
    vertical_pass(image.pixels.data() + size_t{rows.first[y]} * in_row, in_row, rows.count[y],
                  &rows.weights[y * rows.stride], line.data());
    uint8_t* dst = &out.pixels[size_t{y} * width * 3];
    for (uint32_t x = 0; x < width; ++x) {
      const float* wx = &cols.weights[x * cols.stride];
      const float* src = &line[size_t{cols.first[x]} * 3];
      float r = 0, g = 0, b = 0;
      for (uint32_t k = 0; k < cols.count[x]; ++k, src += 3) {
        r += wx[k] * src[0];
        g += wx[k] * src[1];
        b += wx[k] * src[2];
      }
      dst[x * 3] = to_sample(r);
      dst[x * 3 + 1] = to_sample(g);
      dst[x * 3 + 2] = to_sample(b);
    }
  }
  return out;
}

PreparedImage prepare_image(const Image& image, uint32_t budget) {
  // An RGB picture is used in place: a photo is tens of megabytes.
  Image converted;
  if (image.format != PixelFormat::kRgb) converted = to_rgb(image);
  const Image& rgb = image.format == PixelFormat::kRgb ? image : converted;
  const Size size = target_size(rgb.width, rgb.height, budget);
  PreparedImage prepared;
  prepared.picture = resize_rgb(rgb, size.width, size.height);
  prepared.budget = budget;
  prepared.image_tokens = (size.width / kPatchSide) * (size.height / kPatchSide) / kPatchesPerToken;
  return prepared;
}

Patches to_patches(const PreparedImage& prepared) {
  const Image& picture = prepared.picture;
  const size_t slots = prepared.patch_slots();
  Patches patches;
  patches.pixel_values.assign(slots * kValuesPerPatch, 0.0f);
  patches.position_ids.assign(slots * 2, -1);
  const auto& unit = unit_samples();
  const uint32_t columns = picture.width / kPatchSide;
  const uint32_t patch_rows = picture.height / kPatchSide;
  const size_t row_bytes = picture.row_bytes();
  size_t patch = 0;
  for (uint32_t r = 0; r < patch_rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c, ++patch) {
      float* dst = &patches.pixel_values[patch * kValuesPerPatch];
      for (uint32_t py = 0; py < kPatchSide; ++py) {
        const uint8_t* src =
            &picture.pixels[(size_t{r} * kPatchSide + py) * row_bytes + size_t{c} * kPatchSide * 3];
        for (uint32_t i = 0; i < kPatchSide * 3; ++i) *dst++ = unit[src[i]];
      }
      patches.position_ids[patch * 2] = c;
      patches.position_ids[patch * 2 + 1] = r;
    }
  }
  return patches;
}

}  // namespace lumetra::embed::image_prep
