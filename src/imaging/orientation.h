// The orientation a picture is meant to be seen in. Cameras, phones above all, store a photo as
// the sensor read it and record in an Exif "Orientation" tag how to turn it upright. The decoders
// read that tag and turn every picture upright before anyone sees its pixels, so sizes, boxes
// and crops everywhere are in the upright frame: the one the pages show.
//
// Pure functions over memory; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/file_util.h"
#include "base/result.h"
#include "imaging/image.h"

namespace lumetra::imaging {

// The Exif values. Each names where the stored picture's first row and first column are seen.
enum class Orientation : uint8_t {
  kUpright = 1,      // as stored
  kMirrored = 2,     // flipped left to right
  kRotated180 = 3,   // turned half a turn
  kFlipped = 4,      // flipped top to bottom
  kTransposed = 5,   // mirrored across the falling diagonal
  kRotated90 = 6,    // to be turned 90° clockwise to stand upright
  kTransversed = 7,  // mirrored across the rising diagonal
  kRotated270 = 8,   // to be turned 90° anticlockwise to stand upright
};

// Whether turning upright swaps the picture's width and height (values 5 to 8).
bool swaps_sides(Orientation orientation);

// The size of a picture stored at `stored` once it stands upright.
Size upright_size(Size stored, Orientation orientation);

// The orientation tag of an Exif block, given from its TIFF header ("II*\0" or "MM\0*"): IFD0's
// tag 0x0112. Anything missing, damaged or out of range gives kUpright. Reads only inside
// `tiff`, whatever its offsets and counts say.
Orientation exif_orientation(std::span<const uint8_t> tiff);
// The same, but nothing when IFD0 holds no Orientation of one SHORT (a JPEG's later Exif blocks
// are looked at then); a value out of range still gives kUpright.
std::optional<Orientation> exif_orientation_entry(std::span<const uint8_t> tiff);

// Turns `image` upright in place (a new buffer for 5 to 8). Its share of the decode budget stays
// with it.
void turn_upright(Image& image, Orientation orientation);

// A rectangle as fractions (0 to 1) of a picture's width and height.
struct FractionRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// The rectangle at `stored` (fractions of the stored picture) where it lands once the picture
// stands upright (fractions of the upright picture).
FractionRect upright_rect(FractionRect stored, Orientation orientation);

// The orientation of the picture file at `path`, read from its leading bytes alone (the decoders
// apply the same value). Formats without a tag, and pictures whose tag cannot be read, give
// kUpright. Errors: AppError::Io when the file cannot be opened or read.
Result<Orientation> read_orientation(const std::filesystem::path& path);
// The same for the file `file` was opened on, whatever its path leads to now; its descriptor is
// neither moved nor taken. Errors: AppError::Io when it cannot be duplicated or read.
Result<Orientation> read_orientation(const RegularFile& file);

}  // namespace lumetra::imaging
