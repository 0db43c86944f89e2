// How much face data the library holds, as the People settings show it.
//
// Thread contract: as db.h; runs on the caller's connection (the library connection only under
// "index lock").
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index::db {

struct FaceCounts {
  int64_t faces = 0;   // faces of the tier that belong to a file
  int64_t photos = 0;  // files the photo faces pass has scanned at its version
  int64_t videos = 0;  // videos scanned for faces at one of the given versions
};

// The faces of `tier` that belong to a file, the files whose faces_ver is the photo faces pass's
// (indexer::kPhotoFacesVersion), and the videos whose faces_ver is one of `video_versions`.
// Errors: AppError::Database.
Result<FaceCounts> face_counts(Database& conn, std::string_view tier,
                               std::span<const int64_t> video_versions);

}  // namespace lumetra::index::db
