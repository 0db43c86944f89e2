/*
 * Turns decoded pixels upright, maps rectangles through the same turns, and reads an orientation
 * from a TIFF block or a picture file. Mirrorings and the half turn are done in place; the four
 * turns that swap the sides copy the pixels into a new buffer, following a start offset and two
 * strides. The strides in walk_of and the point table in upright_rect describe the same eight
 * turns, so a change to one needs the same change in the other.
 */
#include "imaging/orientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/byte_reader.h"
#include "imaging/decoders.h"
#include "imaging/exif.h"

namespace lumetra::imaging {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

// The first pixel of the stored picture to copy to the upright picture, and how far (in pixels
// of the stored picture) the next one lies along an upright row and down an upright column.
struct Walk {
  int64_t start;
  int64_t along_row;
  int64_t down_column;
};

// Offsets are signed because several turns step backwards. With w = 3 and h = 2, kRotated90 gives
// {3, -3, 1}: the upright rows read stored pixels 3 0, then 4 1, then 5 2.
Walk walk_of(Orientation orientation, int64_t w, int64_t h) {
  switch (orientation) {
    case Orientation::kUpright:
      return {0, 1, w};
    case Orientation::kMirrored:
      return {w - 1, -1, w};
    case Orientation::kRotated180:
      return {w * h - 1, -1, -w};
    case Orientation::kFlipped:
      return {(h - 1) * w, 1, -w};
    case Orientation::kTransposed:
      return {0, w, 1};
    case Orientation::kRotated90:
      return {(h - 1) * w, -w, 1};
    case Orientation::kTransversed:
      return {h * w - 1, -w, -1};
    case Orientation::kRotated270:
      return {w - 1, w, -1};
  }
  return {0, 1, w};
}

// Copies `stored` into `upright` along the walk, in square tiles so that the reads down the
// stored picture's columns stay in the cache.
template <size_t Channels>
void copy_turned(const uint8_t* stored, uint8_t* upright, uint32_t upright_width,
                 uint32_t upright_height, Walk walk) {
  constexpr uint32_t kTile = 64;
  for (uint32_t ty = 0; ty < upright_height; ty += kTile) {
    // The last tile in each direction is cut to the picture: a side of 100 gives tiles 0 to 64 and
    // 64 to 100.
    const uint32_t y_end = std::min(upright_height, ty + kTile);
    for (uint32_t tx = 0; tx < upright_width; tx += kTile) {
      const uint32_t x_end = std::min(upright_width, tx + kTile);
      for (uint32_t y = ty; y < y_end; ++y) {
        // Worked out afresh for each tile row, so the order in which tiles are visited does not
        // affect the result.
        int64_t from = walk.start + walk.down_column * y + walk.along_row * tx;
        uint8_t* to = upright + (size_t{y} * upright_width + tx) * Channels;
        for (uint32_t x = tx; x < x_end; ++x, from += walk.along_row, to += Channels) {
          std::memcpy(to, stored + from * static_cast<int64_t>(Channels), Channels);
        }
      }
    }
  }
}

// Picks the channel count once per picture, so the inner loop copies a number of bytes fixed at
// compile time.
void copy_turned(const Image& stored, uint8_t* upright, Size upright_size, Walk walk) {
  const uint8_t* from = stored.pixels.data();
  switch (stored.format) {
    case PixelFormat::kGray:
      return copy_turned<1>(from, upright, upright_size.width, upright_size.height, walk);
    case PixelFormat::kGrayAlpha:
      return copy_turned<2>(from, upright, upright_size.width, upright_size.height, walk);
    case PixelFormat::kRgb:
      return copy_turned<3>(from, upright, upright_size.width, upright_size.height, walk);
    case PixelFormat::kRgba:
      return copy_turned<4>(from, upright, upright_size.width, upright_size.height, walk);
  }
}

// Reverses the order of `count` pixels of `channels` bytes starting at `p`.
void reverse_pixels(uint8_t* p, size_t count, size_t channels) {
  // `count` must be at least 1, as count - 1 wraps round at 0. An odd middle pixel stays put: of
  // five, 0 and 4 swap, then 1 and 3.
  for (size_t a = 0, b = count - 1; a < b; ++a, --b) {
    std::swap_ranges(p + a * channels, p + (a + 1) * channels, p + b * channels);
  }
}

}  // namespace

bool swaps_sides(Orientation orientation) {
  // Relies on the numeric order of the enumerators: the values that swap the sides are those from
  // kTransposed up.
  return static_cast<uint8_t>(orientation) >= static_cast<uint8_t>(Orientation::kTransposed);
}

Size upright_size(Size stored, Orientation orientation) {
  return swaps_sides(orientation) ? Size{stored.height, stored.width} : stored;
}

Orientation exif_orientation(std::span<const uint8_t> tiff) {
  return exif_orientation_entry(tiff).value_or(Orientation::kUpright);
}

std::optional<Orientation> exif_orientation_entry(std::span<const uint8_t> tiff) {
  const std::optional<ExifEntry> entry = ifd0_entry(tiff, kOrientationTag);
  if (!entry || entry->type != kShortType || entry->count != 1) return std::nullopt;
  // A value out of range still counts as an answer, unlike a wrong type or count, so a JPEG's
  // search ends at this block.
  if (entry->short_value < 1 || entry->short_value > 8) return Orientation::kUpright;
  return static_cast<Orientation>(entry->short_value);
}

void turn_upright(Image& image, Orientation orientation) {
  // Returning early on an empty picture also keeps the height - 1 and count - 1 below from
  // wrapping.
  if (orientation == Orientation::kUpright || image.empty()) return;
  const size_t channels = image.channels();
  const size_t row_bytes = image.row_bytes();
  uint8_t* pixels = image.pixels.data();
  switch (orientation) {
    case Orientation::kMirrored:
      for (uint32_t y = 0; y < image.height; ++y) {
        reverse_pixels(pixels + y * row_bytes, image.width, channels);
      }
      return;
    case Orientation::kRotated180:
      // A half turn is the whole picture read backwards, so all rows are reversed as one run; this
      // needs rows with no padding between them.
      reverse_pixels(pixels, size_t{image.width} * image.height, channels);
      return;
    case Orientation::kFlipped:
      for (uint32_t a = 0, b = image.height - 1; a < b; ++a, --b) {
        std::swap_ranges(pixels + a * row_bytes, pixels + (a + 1) * row_bytes,
                         pixels + b * row_bytes);
      }
      return;
    default:
      break;
  }
  const Size upright = upright_size(image.size(), orientation);
  // The sides swap but the pixel count does not, so the new buffer has the old one's size.
  std::vector<uint8_t> turned(image.pixels.size());
  copy_turned(image, turned.data(), upright, walk_of(orientation, image.width, image.height));
  image.pixels = std::move(turned);
  // The sides change only after the copy, because walk_of needs the stored width and height.
  image.width = upright.width;
  image.height = upright.height;
}

FractionRect upright_rect(FractionRect stored, Orientation orientation) {
  // Where a point of the stored picture, in fractions, lands in the upright one.
  const auto land = [orientation](double x, double y) -> std::pair<double, double> {
    switch (orientation) {
      case Orientation::kUpright:
        return {x, y};
      case Orientation::kMirrored:
        return {1 - x, y};
      case Orientation::kRotated180:
        return {1 - x, 1 - y};
      case Orientation::kFlipped:
        return {x, 1 - y};
      case Orientation::kTransposed:
        return {y, x};
      case Orientation::kRotated90:
        return {1 - y, x};
      case Orientation::kTransversed:
        return {1 - y, 1 - x};
      case Orientation::kRotated270:
        return {y, 1 - x};
    }
    return {x, y};
  };
  const auto [ax, ay] = land(stored.x, stored.y);
  const auto [bx, by] = land(stored.x + stored.w, stored.y + stored.h);
  // A turn may exchange which corner is left or top, hence the minimum and absolute difference.
  // For kRotated90, {0, 0, 0.5, 0.5} has corners landing at (1, 0) and (0.5, 0.5), giving {0.5, 0,
  // 0.5, 0.5}.
  return {std::min(ax, bx), std::min(ay, by), std::abs(bx - ax), std::abs(by - ay)};
}

Result<Orientation> read_orientation(const std::filesystem::path& path) {
  ByteReader reader = LM_TRY(ByteReader::open_file(path));
  return detail::stored_orientation(reader);
}

Result<Orientation> read_orientation(const RegularFile& file) {
  ByteReader reader = LM_TRY(ByteReader::from_descriptor(file.fd.get()));
  return detail::stored_orientation(reader);
}

}  // namespace lumetra::imaging
