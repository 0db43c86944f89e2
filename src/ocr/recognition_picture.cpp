#include "ocr/recognition_picture.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "imaging/resample.h"

namespace lumetra::ocr {
std::pair<uint32_t, uint32_t> recognition_size(uint32_t width, uint32_t height) {
  if (width <= kRecognitionMaxSide && height <= kRecognitionMaxSide) return {width, height};
  const double ratio = std::min(static_cast<double>(kRecognitionMaxSide) / width,
                                static_cast<double>(kRecognitionMaxSide) / height);
  const auto side = [ratio](uint32_t s) {
    return static_cast<uint32_t>(std::max(1.0, std::round(s * ratio)));
  };
  return {side(width), side(height)};
}

namespace {

// `picture` without its alpha channel: grey stays grey, colour becomes RGB.
imaging::Image without_alpha(imaging::Image picture) {
  if (picture.format == imaging::PixelFormat::kGray) return picture;
  if (picture.format != imaging::PixelFormat::kGrayAlpha)
    return imaging::to_rgb(std::move(picture));
  std::vector<uint8_t> gray(size_t{picture.width} * picture.height);
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = picture.pixels[2 * i];
  picture.pixels = std::move(gray);
  picture.format = imaging::PixelFormat::kGray;
  return picture;
}

}  // namespace

imaging::Image recognition_picture(const imaging::Image& picture) {
  if (picture.empty() || picture.pixels.size() < static_cast<size_t>(picture.width) *
                                                     picture.height * picture.channels()) {
    return {};
  }
  const auto [width, height] = recognition_size(picture.width, picture.height);
  if (width == picture.width && height == picture.height) return without_alpha(picture);
  // Reduced in its own format, then converted: converting a large grey or RGBA scan first would
  // copy all of it, and the filter treats each channel alone, so the pixels come out the same.
  return without_alpha(imaging::resize_triangle(picture, {width, height}));
}

bool is_recognition_picture(const imaging::Image& picture) {
  const auto [width, height] = recognition_size(picture.width, picture.height);
  const bool format =
      picture.format == imaging::PixelFormat::kRgb || picture.format == imaging::PixelFormat::kGray;
  return !picture.empty() && format && width == picture.width && height == picture.height &&
         picture.pixels.size() >= picture.row_bytes() * picture.height;
}

}  // namespace lumetra::ocr
