// Writing pictures as JPEG files: baseline, quality 75 (the standard tables at half scale),
// full-resolution chroma (4:4:4) and the standard Huffman tables. Safe on any thread; calls
// writing different files do not interfere.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "imaging/image.h"

namespace lumetra::imaging {

inline constexpr uint32_t kMaxJpegSide = 65535;

// Creates or truncates `path` (mode 0666 before the umask) and writes `image` to it through an
// 8 KiB buffer; a picture that is not RGB is converted first (alpha dropped). Errors:
// AppError::Io for a side of 0 or above kMaxJpegSide (nothing is created), and with the
// system's error code when the file cannot be created or written; a partly written file may
// stay behind then.
Result<void> write_jpeg(const Image& image, const std::filesystem::path& path);

}  // namespace lumetra::imaging
