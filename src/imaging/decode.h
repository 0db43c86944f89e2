// Decoding of JPEG, PNG, GIF, BMP, TIFF and WebP files into an Image. The format is taken from the
// file's leading bytes, never from its name. A decode that would need more memory than its limit
// is refused before the memory is taken; decodes running at once share one budget of that size
// (decode_budget.h), each picture's share held for as long as the picture lives. Every function is
// safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "base/file_util.h"
#include "base/result.h"
#include "imaging/image.h"
#include "imaging/orientation.h"

namespace lumetra::imaging {

enum class ImageFormat : uint8_t { kJpeg, kPng, kGif, kBmp, kTiff, kWebp };

// The format whose signature starts `leading` (12 bytes are enough), or nothing.
std::optional<ImageFormat> sniff_format(std::span<const uint8_t> leading);

// The file size that a BMP file starting `bytes` declares: the little-endian 32-bit number at
// offset 2, when `bytes` holds at least 6 bytes beginning with "BM"; nothing otherwise. Lets a
// reader split a stream of BMP files (ffmpeg's frames on a pipe) before decoding them.
std::optional<uint32_t> bmp_declared_size(std::span<const uint8_t> bytes);

inline constexpr uint64_t kDecodeMemoryLimit = uint64_t{512} << 20;

// The least width and height a caller will use of a picture whose full upright size is `full`.
using LeastSize = std::function<Size(Size full)>;

struct DecodeOptions {
  // When set, a JPEG may be decoded at a reduced scale (a number of eighths of its full size)
  // as long as both sides stay at least this size. Other formats always decode at full size.
  LeastSize least_size;
  // Decodes needing more bytes than this, or than the whole shared budget, fail as unreadable.
  // A decode within both waits until the budget has its share free.
  uint64_t memory_limit = kDecodeMemoryLimit;
  // The budget the decode draws from; the process's when not set.
  DecodeBudget* budget = nullptr;
};

struct Decoded {
  Image image;  // upright; holds its share of the budget until it is destroyed
  Size stored;  // the full upright size; larger than image's when decoded at reduced scale
  Orientation orientation = Orientation::kUpright;  // the tag the picture was turned by
};

// The first picture of the file at `path` (the first frame of an animation), turned upright by
// its orientation tag (orientation.h), so that every user of its pixels, sizes and boxes works in
// the frame the pictures are seen in. A damaged or missing tag is taken as upright. 16-bit samples
// are reduced to 8 bits (a PNG's to their high byte); palettes are expanded. Errors: AppError::Io
// with the system's error code when the file cannot be opened or read; AppError::kUnreadableImage
// for an unknown format, damaged or truncated data, or a picture over the memory limit.
Result<Decoded> decode_file(const std::filesystem::path& path, const DecodeOptions& options = {});

// The same for the file `file` was opened on, read from its start by offset: whatever its path
// leads to now, and however often it is read, its descriptor is neither moved nor taken. Errors:
// as above, AppError::Io also when the descriptor cannot be duplicated.
Result<Decoded> decode_file(const RegularFile& file, const DecodeOptions& options = {});

// The same for a picture held in memory.
Result<Decoded> decode_bytes(std::span<const uint8_t> bytes, const DecodeOptions& options = {});

}  // namespace lumetra::imaging
