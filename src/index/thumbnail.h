// Thumbnails: the small JPEG every indexed file gets, written into the library's thumbnails
// folder under a name derived from the source path. Pure functions and independent file writes:
// safe to call from many threads at once (different sources write different files).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "imaging/image.h"

namespace lumetra::index {

inline constexpr uint32_t kThumbnailSide = 360;

// The thumbnail file of `source` inside `thumbs_dir`: 16 lower-case hex digits of a SipHash-1-3
// (keys 0) over the path's components, then ".jpg". Paths differing only in doubled or trailing
// slashes or "." components map to the same file. Pure.
std::filesystem::path thumb_path(const std::filesystem::path& thumbs_dir,
                                 const std::filesystem::path& source);

// The size of the thumbnail of a picture of `size`: fitted into 360 × 360, one side exactly 360
// (small pictures are enlarged), the other at least 1. Also the least size to ask of a decoder.
imaging::Size thumbnail_size(imaging::Size size);

// Scales `picture` to thumbnail_size, converts it to RGB (alpha dropped) and writes it as a
// JPEG to thumb_path(thumbs_dir, source), replacing an earlier one. Returns that path as UTF-8
// (invalid sequences replaced by U+FFFD), or nothing when anything failed; it never reports an
// error otherwise.
std::optional<std::string> write_thumbnail(const imaging::Image& picture,
                                           const std::filesystem::path& thumbs_dir,
                                           const std::filesystem::path& source);

}  // namespace lumetra::index
