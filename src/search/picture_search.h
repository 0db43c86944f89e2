// The searches by example: by an outside picture (its chosen or dominant face, then its own
// embedding) and by an indexed file (its chosen or dominant stored face, then the average of its
// stored vectors). Each merges its face hits, first, with its vector-ranked hits.
//
// Thread contract: call from a blocking worker thread. Locks are taken one at a time: "index
// lock" per database step, the face runtime's "face lock" around face detection, the face store's
// read side while a face vector is looked up, the embedder lock (priority) for readiness and
// again for embedding, the read side of "vector lock" for a whole ranking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "faces/face_runtime.h"
#include "imaging/image.h"
#include "library/db.h"
#include "library/search_index.h"
#include "search/search_types.h"
#include "search/text_search.h"
#include "settings/settings.h"

namespace lumetra::search {

// One run of the search task, as the searches by example see it besides the index.
struct SearchRun {
  SearchContext model;                  // data root, model runtime, variant, detail, indexing
  faces::FaceRuntime* faces = nullptr;  // none: no face part
  settings::CpuLimit cpu_limit = settings::CpuLimit::kBalanced;
  bool faces_available = false;  // People on, face models installed, the "compact" tier active
};

// Hits like the picture at `path`: with faces available, those of its face at position `face`
// (or its dominant face), then the visual hits not among them. A failure of the face models or
// of detection drops the face part only. Errors: AppError::UnreadableImage (the picture cannot
// be decoded, or the model cannot embed it); AppError::ModelMissing (the configured variant is
// not installed, or no embedder is loaded when embedding); the embedder's load error;
// AppError::Database.
Result<std::vector<SearchHit>> search_picture(index::SearchIndex& index, const SearchRun& run,
                                              const std::filesystem::path& path,
                                              std::optional<int64_t> face, const Filters& filters,
                                              HitLimit limit);

// Hits like the indexed file `id`: with faces available, those of its face `face_id` (or its
// dominant face) with that face's person, then the hits ranked by the average of the file's
// document-text vectors (visual ones when it has none). The file itself is never listed; an
// unknown file gives no hits. Errors: AppError::Database.
Result<std::vector<SearchHit>> search_similar_file(index::SearchIndex& index, const SearchRun& run,
                                                   int64_t id, std::optional<int64_t> face_id,
                                                   const Filters& filters, HitLimit limit);

// `first`, then the hits of `second` whose file is not in `first`, each in its own order.
std::vector<SearchHit> merge_hits(std::vector<SearchHit> first, std::vector<SearchHit> second);

// A stored face of a file and its area (w × h, fractions of the picture).
struct FaceAreaRow {
  int64_t face_id = 0;
  float area = 0.0f;

  bool operator==(const FaceAreaRow&) const = default;
};

// The row of "SELECT id, w * h ..." the statement stands on.
FaceAreaRow face_area_row(const index::db::Statement& row);

// The file's faces in the "compact" tier by id, on the connection the caller holds under
// "index lock". Errors: AppError::Database.
Result<std::vector<FaceAreaRow>> face_area_rows(index::db::Database& conn, int64_t file_id);

// The picture's embedding as stored: the first 256 values at unit length. Errors: as
// search_picture's for the model.
Result<std::vector<float>> embed_picture(const SearchContext& context,
                                         const imaging::Image& picture);

}  // namespace lumetra::search
