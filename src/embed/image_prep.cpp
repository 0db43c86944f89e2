/*
 * Turns a picture into vision encoder input in two stages that share nothing but a constant lookup
 * table. prepare_image gets RGB pixels, asks target_size for a size within the patch budget and
 * resamples to it; to_patches later cuts that result into float patches. The second stage has no
 * bounds check of its own: it relies on the size chosen by the first.
 */
#include "embed/image_prep.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

#include "imaging/resample.h"

namespace lumetra::embed::image_prep {
namespace {

using imaging::Image;
using imaging::PixelFormat;

// sample / 255, rounded once to a float.
const std::array<float, 256>& unit_samples() {
  // Filled on the first call; the language makes other threads wait for that, so concurrent
  // callers need no lock.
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
  // This scale gives the picture the budget's pixel area at its own aspect ratio. For 4032 × 3024
  // at 140 tokens it is about 0.163, so the sides come to about 656 × 492 and are floored to 624 ×
  // 480.
  const double s = std::sqrt(static_cast<double>(patch_budget * kPatchSide * kPatchSide) /
                             (static_cast<double>(w) * static_cast<double>(h)));
  uint64_t out_w = 0;
  uint64_t out_h = static_cast<uint64_t>(std::floor(s * h / kSideStep)) * kSideStep;
  if (out_h == 0) {
    // Here the scaled height is under one step, so it is raised to 48 and the width capped to
    // compensate. 10000 × 10 at 140 asks for 48000 × 48 and gets 6720 × 48: 420 × 3 = 1260
    // patches, exactly the budget.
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
    // Being over budget means more than 9 patches, so the longer side is at least 96 and cannot
    // drop below 48 here.
    uint64_t& longer = out_w >= out_h ? out_w : out_h;
    longer -= kSideStep;
  }
  return {static_cast<uint32_t>(out_w), static_cast<uint32_t>(out_h)};
}

Image resize_rgb(const Image& image, uint32_t width, uint32_t height) {
  return imaging::resize_catmull_rom(image, {width, height});
}

PreparedImage prepare_image(const Image& image, uint32_t budget) {
  // An RGB picture is used in place: a photo is tens of megabytes.
  Image converted;
  if (image.format != PixelFormat::kRgb) converted = imaging::to_rgb(image);
  const Image& rgb = image.format == PixelFormat::kRgb ? image : converted;
  const Size size = target_size(rgb.width, rgb.height, budget);
  PreparedImage prepared;
  prepared.picture = resize_rgb(rgb, size.width, size.height);
  prepared.budget = budget;
  // Both sides are multiples of three patches, so dividing by 9 leaves no remainder: 39 × 30 / 9 =
  // 130.
  prepared.image_tokens = (size.width / kPatchSide) * (size.height / kPatchSide) / kPatchesPerToken;
  return prepared;
}

Patches to_patches(const PreparedImage& prepared) {
  const Image& picture = prepared.picture;
  const size_t slots = prepared.patch_slots();
  Patches patches;
  patches.pixel_values.assign(slots * kValuesPerPatch, 0.0f);
  // Padding is written up front; the loop below overwrites the leading slots, which leaves the
  // unused ones together at the end.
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
