// Writing pictures as JPEG, to a file or into memory: baseline, the standard quantisation tables
// scaled by the usual quality formula, full-resolution chroma (4:4:4) and the standard Huffman
// tables. Safe on any thread; calls writing different files do not interfere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "imaging/image.h"

namespace lumetra::imaging {

inline constexpr uint32_t kMaxJpegSide = 65535;
// Thumbnails' quality: the standard tables at half scale.
inline constexpr int kDefaultJpegQuality = 75;

// Creates or truncates `path` (mode 0666 before the umask) and writes `image` to it through an
// 8 KiB buffer at `quality` (1 to 100; the tables scaled by 5000 / quality below 50, else by
// 200 − 2 × quality percent, entries at least 1 and at most 255); a picture that is not RGB is
// converted first (alpha dropped). Errors: AppError::Io for a side of 0 or above kMaxJpegSide
// (nothing is created), and with the system's error code when the file cannot be created or
// written; a partly written file may stay behind then.
Result<void> write_jpeg(const Image& image, const std::filesystem::path& path,
                        int quality = kDefaultJpegQuality);

// The same JPEG bytes write_jpeg would write, in memory. Errors: AppError::Io for a side of 0
// or above kMaxJpegSide.
Result<std::vector<uint8_t>> encode_jpeg(const Image& image, int quality);

}  // namespace lumetra::imaging
