// The per-format decoders behind decode_file. Each reads from the reader's current position
// (the start of the file) and shares nothing between calls.
#pragma once

#include "base/result.h"
#include "imaging/byte_reader.h"
#include "imaging/decode.h"
#include "imaging/orientation.h"

namespace lumetra::imaging::detail {

Result<Decoded> decode_jpeg(ByteReader& reader, const DecodeOptions& options);
Result<Decoded> decode_png(ByteReader& reader, const DecodeOptions& options);
Result<Decoded> decode_gif(ByteReader& reader, const DecodeOptions& options);
Result<Decoded> decode_bmp(ByteReader& reader, const DecodeOptions& options);
Result<Decoded> decode_tiff(ByteReader& reader, const DecodeOptions& options);
Result<Decoded> decode_webp(ByteReader& reader, const DecodeOptions& options);

// The orientation tag of the picture the reader holds (any format; kUpright for those without
// one, or when the tag is damaged or out of range). Reads from the start and leaves the reader
// there. Errors: AppError::Io from the reader.
Result<Orientation> stored_orientation(ByteReader& reader);
// The same for a TIFF: IFD0's Orientation, as libtiff reads it.
Result<Orientation> tiff_orientation(ByteReader& reader);

inline tl::unexpected<AppError> unreadable() { return fail(AppError::Kind::kUnreadableImage); }

// An empty picture of the given size and format, or unreadable when its pixels (plus `extra`
// bytes the decoder needs besides) exceed the memory limit or a side is 0. Takes that many bytes
// of the decode budget, waiting until they are free: the picture holds its own bytes' share, the
// `extra` bytes go back when the decode returns.
Result<Image> allocate_image(Size size, PixelFormat format, const DecodeOptions& options,
                             uint64_t extra = 0);

}  // namespace lumetra::imaging::detail
