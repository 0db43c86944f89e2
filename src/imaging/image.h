// A decoded picture in memory: 8-bit samples, interleaved, rows top to bottom without padding.
// Every decoder produces one; thumbnails, text reading and the embedding model consume them.
// A plain value, safe to move between threads.
//
// This folder, header by header:
//   byte_reader.h: ByteReader, a file (by name or open descriptor) or a block of memory read by
//       the decoders.
//   decode.h: decode_file (by name or of an open file), decode_bytes, sniff_format,
//       DecodeOptions (the memory limit, LeastSize), Decoded, ImageFormat, bmp_declared_size
//       (ffmpeg's BMP frames split one by one).
//   decode_budget.h: DecodeBudget, the memory all the process's decodes share.
//   decoders.h: the per-format decoders behind decode_file (detail::decode_jpeg, decode_png, ...)
//       and detail::stored_orientation, the orientation tag read from a picture's container.
//   exif.h: ifd0_entry, an entry of an Exif block's first directory; kExifHeader.
//   image.h (this header): Image, PixelFormat, Size.
//   jpeg_errors.h: libjpeg's error handling for the JPEG decoder and writer.
//   orientation.h: Orientation, exif_orientation, read_orientation (a file's tag from its leading
//       bytes), turn_upright, upright_size, swaps_sides, upright_rect and FractionRect.
//   jpeg_writer.h: write_jpeg (to a file) and encode_jpeg (into memory), kDefaultJpegQuality.
//   picture_view.h: the full-size JPEG view of a picture the web view cannot draw
//       (open_picture_view, view_name, web_view_draws).
//   resample.h: resize_area, resize_triangle, resize_catmull_rom and CatmullRomResize (a band of
//       rows at a time, as bytes or as float planes), fit_within, to_rgb, VectorLevel,
//       vector_level and cap_vector_level (the kernels' instruction set, capped by tests).
//   resample_kernels.h: the resamplers' vector kernels chosen by the CPU at run time
//       (detail::vertical_pass with AVX-512 or AVX2, vertical_four with AVX-512,
//       catmull_rom_across_eight and catmull_rom_planes_eight with AVX2).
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
