// The small square picture every stored face is shown by: cut around the face box with a
// margin, reduced to at most 160 pixels, and kept as a quality-80 JPEG (the face's crop file,
// index::face_crop_path, or bytes in memory until a video's faces are stored).
//
// Thread contract: pure functions apart from the files they write. write_face_crops runs its
// writes on the oneTBB arena of the calling thread; the others run on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "faces/track.h"
#include "imaging/image.h"
#include "library/face_box.h"

namespace lumetra::faces {

inline constexpr uint32_t kFaceCropMaxSide = 160;
inline constexpr int kFaceCropQuality = 80;

using index::FaceBox;

// The square around `box` whose side is 1.5 × the box's longer side (at most the picture's
// shorter side, at least 1 pixel), pushed inside the picture where it would cross an edge, and
// reduced to at most 160 × 160 (never enlarged). An empty picture gives an empty crop.
imaging::Image crop_face_thumbnail(const imaging::Image& picture, const FaceBox& box);

// Writes `crop` as the face's crop file in `folder` through the one crop writer
// (index::write_face_crop_file), replacing any file of that name whole. Failures (no such folder,
// an unwritable file, an empty crop) are silent and leave the old file.
void write_face_crop(const std::filesystem::path& folder, int64_t face_id,
                     const imaging::Image& crop);

// write_face_crop of each face's crop from `picture`, in parallel on the calling thread's
// arena; returns when all are written. Face ids must differ.
void write_face_crops(const std::filesystem::path& folder, const imaging::Image& picture,
                      std::span<const std::pair<int64_t, FaceBox>> faces);

// `crop` as the crop files' JPEG, in memory; none when it cannot be encoded (an empty crop).
std::optional<std::vector<uint8_t>> encode_face_crop(const imaging::Image& crop);

// The tracks with every pending crop picture taken out of its face and replaced by its JPEG
// bytes (no crop at all when it cannot be encoded); faces without a pending picture, and the
// order of tracks and faces, stay as they are.
std::vector<FaceTrack> encode_pending_crops(std::vector<FaceTrack> tracks);

}  // namespace lumetra::faces
