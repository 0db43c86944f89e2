// Thumbnails: the small JPEG every indexed file gets, written into the library's thumbnails
// folder under a name the caller chose (library/thumbnails.h). Pure functions and
// independent file writes: safe to call from many threads at once (different targets).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "imaging/image.h"

namespace lumetra::index {

inline constexpr uint32_t kThumbnailSide = 360;

// The size of the thumbnail of a picture of `size`: fitted into 360 × 360, one side exactly 360
// (small pictures are enlarged), the other at least 1. Also the least size to ask of a decoder.
imaging::Size thumbnail_size(imaging::Size size);

// Scales `picture` to thumbnail_size, converts it to RGB (alpha dropped) and writes it as a
// JPEG to `target`, replacing an earlier one in one step: the file is written beside it under a
// temporary name and renamed, so `target` is never seen half written. Returns `target` as UTF-8
// (invalid sequences replaced by U+FFFD), or nothing when anything failed (`target` is then
// unchanged); it never reports an error otherwise.
std::optional<std::string> write_thumbnail(const imaging::Image& picture,
                                           const std::filesystem::path& target);

}  // namespace lumetra::index
