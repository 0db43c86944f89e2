// Decoding the BMP pictures that ffmpeg writes to a pipe (its "bmp" encoder): uncompressed
// palette pictures of 1, 4 or 8 bits, 16 and 32 bits with or without bit masks, and 24 bits;
// bottom-up or top-down rows. Every size is checked against the bytes given before anything is
// allocated. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "imaging/image.h"

namespace lumetra::video {

// The picture held by the BMP file `bytes`, as 8-bit RGB. Errors: a text saying what is wrong
// (truncated, unsupported compression or bit depth, sizes that do not fit).
tl::expected<imaging::Image, std::string> decode_bmp(std::string_view bytes);

// The file size that a BMP file starting `bytes` declares: the little-endian 32-bit number at
// offset 2, when `bytes` holds at least 6 bytes beginning with "BM"; nothing otherwise.
std::optional<uint32_t> bmp_declared_size(std::string_view bytes);

}  // namespace lumetra::video
