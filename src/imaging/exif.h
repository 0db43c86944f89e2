// Exif blocks: the TIFF structure in which cameras store a photo's metadata, found in a JPEG's
// APP1 segment, a PNG's eXIf chunk and a WebP's EXIF chunk. Only the first image directory
// (IFD0) is read: that is where the camera's make and model and the picture's orientation are.
// Pure functions over memory; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumetra::imaging {

// What an APP1 segment's payload starts with when it holds Exif; the TIFF structure follows.
inline constexpr std::string_view kExifHeader("Exif\0\0", 6);

// One directory entry: its tag, type and count, and the first two bytes of its value field read
// in the block's byte order (a SHORT value stored in the entry itself).
struct ExifEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint16_t short_value = 0;
};

// IFD0's entry with `tag` in the TIFF structure `tiff` (starting at its "II*\0" or "MM\0*"
// header), or nothing when the header is not a TIFF one or the entry is not there. Entries that
// do not lie wholly inside `tiff` are not read, whatever the offsets and counts claim.
std::optional<ExifEntry> ifd0_entry(std::span<const uint8_t> tiff, uint16_t tag);

}  // namespace lumetra::imaging
