// Reads the binary PPM pictures (P6, 8-bit) that tests make with ImageMagick, so tests can hand
// real rendered pixels to the code under test without an image decoder of the application.
#pragma once

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "base/file_util.h"
#include "imaging/image.h"

namespace lumetra::test {

inline std::optional<imaging::Image> read_ppm(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  std::istringstream in(*bytes);
  std::string magic;
  uint32_t width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  if (!in || magic != "P6" || max != 255 || width == 0 || height == 0) return std::nullopt;
  in.get();  // the single white-space byte before the samples
  imaging::Image image;
  image.width = width;
  image.height = height;
  image.format = imaging::PixelFormat::kRgb;
  image.pixels.resize(image.row_bytes() * height);
  in.read(reinterpret_cast<char*>(image.pixels.data()),
          static_cast<std::streamsize>(image.pixels.size()));
  if (static_cast<size_t>(in.gcount()) != image.pixels.size()) return std::nullopt;
  return image;
}

}  // namespace lumetra::test
