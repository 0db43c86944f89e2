/*
 * Fits the map (x, y) → (a·x − b·y + tx, b·x + a·y + ty) from picture to crop in closed form, then
 * walks the crop and runs the map backwards for its pixels, so a stretched face leaves no holes.
 * The landmarks are averaged first, because the fit works on offsets from their mean and the shift
 * is derived last from it. No state outlives the call.
 */
#include "faces/align.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "imaging/resample.h"

namespace lumetra::faces::align {
namespace {

constexpr float kEpsilon = 1.1920929e-7f;

// The template points relative to their centroid: eyes, nose tip, mouth corners.
constexpr float kTemplate[5][2] = {{-17.73156f, -20.20448f},
                                   {17.505638f, -20.39938f},
                                   {-0.0009613037f, -0.16417694f},
                                   {-14.47686f, 20.464722f},
                                   {14.703735f, 20.303322f}};

}  // namespace

imaging::Image align_face(const imaging::Image& source, const std::array<float, 10>& landmarks) {
  // The pointer spares a copy when the picture is RGB already; `converted` must live as long as
  // the sampling below.
  const imaging::Image* picture = &source;
  imaging::Image converted;
  if (source.format != imaging::PixelFormat::kRgb) {
    converted = imaging::to_rgb(source);
    picture = &converted;
  }

  float mean_x = 0;
  float mean_y = 0;
  for (size_t i = 0; i < 5; ++i) {
    mean_x += landmarks[2 * i];
    mean_y += landmarks[2 * i + 1];
  }
  mean_x /= 5;
  mean_y /= 5;
  float m = 0;
  float dot = 0;
  float cross = 0;
  for (size_t i = 0; i < 5; ++i) {
    const float sx = landmarks[2 * i] - mean_x;
    const float sy = landmarks[2 * i + 1] - mean_y;
    // m is the landmarks' squared spread. Landmarks twice as far apart as the template's give dot
    // / m = 0.5 and cross = 0.
    m += sx * sx + sy * sy;
    dot += sx * kTemplate[i][0] + sy * kTemplate[i][1];
    cross += sx * kTemplate[i][1] - sy * kTemplate[i][0];
  }
  float a = 1;
  float b = 0;
  // With no spread there is no scale or angle to fit, so a = 1 and b = 0 stay and the division by
  // m is avoided.
  if (m > kEpsilon) {
    a = dot / m;
    b = cross / m;
  }
  const float tx = kTemplateCentreX - (a * mean_x - b * mean_y);
  const float ty = kTemplateCentreY - (b * mean_x + a * mean_y);
  // The squared scale, which the inverse map divides by. At a = 0.5 it is 0.25, so one crop pixel
  // spans 0.5 / 0.25 = 2 picture pixels.
  float det = a * a + b * b;
  if (std::fabs(det) < kEpsilon) det = kEpsilon;

  const auto width = static_cast<int64_t>(picture->width);
  const auto height = static_cast<int64_t>(picture->height);
  const uint8_t* pixels = picture->pixels.data();
  auto sample = [&](int64_t x, int64_t y, size_t c) -> float {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0.0f;
    return pixels[(static_cast<size_t>(y) * picture->width + static_cast<size_t>(x)) * 3 + c];
  };

  // Filled with zeros because the loop skips pixels that fall far outside the picture, and those
  // must be black.
  imaging::Image crop{kCropSide, kCropSide, imaging::PixelFormat::kRgb,
                      std::vector<uint8_t>(size_t{kCropSide} * kCropSide * 3, 0)};
  for (uint32_t i = 0; i < kCropSide; ++i) {
    for (uint32_t j = 0; j < kCropSide; ++j) {
      const float u = static_cast<float>(j) - tx;
      const float v = static_cast<float>(i) - ty;
      const float xs = (a * u + b * v) / det;
      const float ys = (-b * u + a * v) / det;
      // Far outside (or not a number) every neighbour is black; this also keeps the conversion
      // to an integer in range.
      if (!(xs > -2.0f && ys > -2.0f && xs < static_cast<float>(width) + 1 &&
            ys < static_cast<float>(height) + 1)) {
        continue;
      }
      // Floor, not a cast, which would truncate towards zero: xs = -0.25 gives column -1 and
      // fraction 0.75, so the picture's edge fades into the black outside.
      const float fx0 = std::floor(xs);
      const float fy0 = std::floor(ys);
      const auto x0 = static_cast<int64_t>(fx0);
      const auto y0 = static_cast<int64_t>(fy0);
      const float fx = xs - fx0;
      const float fy = ys - fy0;
      uint8_t* out = crop.pixels.data() + (size_t{i} * kCropSide + j) * 3;
      for (size_t c = 0; c < 3; ++c) {
        const float p00 = sample(x0, y0, c);
        const float p10 = sample(x0 + 1, y0, c);
        const float p01 = sample(x0, y0 + 1, c);
        const float p11 = sample(x0 + 1, y0 + 1, c);
        const float top = p00 + (p10 - p00) * fx;
        const float bottom = p01 + (p11 - p01) * fx;
        const float value = std::round(top + (bottom - top) * fy);
        out[c] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
      }
    }
  }
  return crop;
}

}  // namespace lumetra::faces::align
