/*
 * Cuts a square around a face box given in fractions of the picture, reduces it where needed and
 * encodes it as JPEG. write_face_crops does all of this, and the write, for each face inside its
 * parallel loop. Crops held in tracks wait as pictures until encode_pending_crops turns them into
 * bytes. Both paths go through encode_face_crop, so a crop file and an in-memory crop get the same
 * settings.
 */
#include "faces/crop.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "embed/image_prep.h"
#include "imaging/jpeg_writer.h"
#include "imaging/resample.h"
#include "library/thumbnails.h"

namespace lumetra::faces {
namespace {

constexpr float kMargin = 1.5f;

}  // namespace

imaging::Image crop_face_thumbnail(const imaging::Image& source, const FaceBox& box) {
  if (source.empty()) return imaging::Image{};
  const imaging::Image* picture = &source;
  imaging::Image converted;
  if (source.format != imaging::PixelFormat::kRgb) {
    converted = imaging::to_rgb(source);
    picture = &converted;
  }
  const auto width = static_cast<float>(picture->width);
  const auto height = static_cast<float>(picture->height);
  // fmin and fmax pass over a NaN, so a box that is not a number cuts from the corner.
  float side = std::fmax(box.w * width, box.h * height) * kMargin;
  // The lower limit of 1 is applied last, so an empty box still yields one pixel.
  side = std::fmax(std::fmin(std::fmin(side, width), height), 1.0f);
  const float centre_x = (box.x + box.w / 2) * width;
  const float centre_y = (box.y + box.h / 2) * height;
  // Centres the square, then pushes it inside. A box 100 pixels wide at the left edge has side 150
  // and centre 50, so its start of -25 becomes 0.
  const auto edge = [&](float centre, float limit) {
    const float start =
        std::fmin(std::fmax(centre - side / 2, 0.0f), std::fmax(limit - side, 0.0f));
    // The start never exceeds the limit, so the unsigned subtractions below cannot wrap.
    return static_cast<uint32_t>(std::fmin(std::trunc(start), limit));
  };
  const uint32_t left = edge(centre_x, width);
  const uint32_t top = edge(centre_y, height);
  const auto whole = static_cast<uint32_t>(side);
  // Stops at the picture's far edge, so the row copies stay within each row.
  const uint32_t crop_width = std::min(whole, picture->width - left);
  const uint32_t crop_height = std::min(whole, picture->height - top);

  imaging::Image region{crop_width, crop_height, imaging::PixelFormat::kRgb, {}};
  region.pixels.reserve(region.row_bytes() * crop_height);
  for (uint32_t row = top; row < top + crop_height; ++row) {
    const uint8_t* from = picture->pixels.data() + row * picture->row_bytes() + size_t{left} * 3;
    region.pixels.insert(region.pixels.end(), from, from + region.row_bytes());
  }
  // A 400-pixel box gives a 600-pixel square, reduced to 160; a 40-pixel box gives 60 and is
  // returned as cut.
  const uint32_t target = std::min(std::max(whole, 1u), kFaceCropMaxSide);
  if (region.width == target && region.height == target) return region;
  return lumetra::embed::image_prep::resize_rgb(region, target, target);
}

void write_face_crop(const std::filesystem::path& folder, int64_t face_id,
                     const imaging::Image& crop) {
  // Owns the bytes that the string_view below merely points to, so it must outlive the write.
  const std::optional<std::vector<uint8_t>> jpeg = encode_face_crop(crop);
  if (!jpeg) return;
  (void)index::write_face_crop_file(
      folder, face_id, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
}

void write_face_crops(const std::filesystem::path& folder, const imaging::Image& picture,
                      std::span<const std::pair<int64_t, FaceBox>> faces) {
  // Runs in the caller's arena: the photo pass calls this from the folder's pool, whose threads
  // take part instead of waiting on another pool.
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, faces.size()), [&](const tbb::blocked_range<size_t>& range) {
        // Iterations share just the picture and the face list, which they read, and each builds
        // its own crop, so they need no lock.
        for (size_t i = range.begin(); i != range.end(); ++i) {
          write_face_crop(folder, faces[i].first, crop_face_thumbnail(picture, faces[i].second));
        }
      });
}

std::optional<std::vector<uint8_t>> encode_face_crop(const imaging::Image& crop) {
  // The encoder's reason for failing is dropped here; callers learn only that there is no JPEG.
  auto bytes = imaging::encode_jpeg(crop, kFaceCropQuality);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::vector<FaceTrack> encode_pending_crops(std::vector<FaceTrack> tracks) {
  for (FaceTrack& track : tracks) {
    for (TrackFace& face : track.faces) {
      if (!face.crop) continue;
      // Moving the picture out leaves the optional engaged, so the reset is needed for the crop to
      // count as taken. The pixels are freed at the end of each turn, before the next face is
      // encoded.
      const imaging::Image picture = std::move(*face.crop);
      face.crop.reset();
      std::optional<std::vector<uint8_t>> bytes = encode_face_crop(picture);
      if (bytes) {
        face.crop_jpeg.emplace(bytes->begin(), bytes->end());
      } else {
        // Clears bytes set earlier, which would otherwise pass for this picture's JPEG.
        face.crop_jpeg.reset();
      }
    }
  }
  return tracks;
}

}  // namespace lumetra::faces
