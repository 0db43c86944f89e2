// The search by a face: every file showing a face like the given one (raw face similarity
// against a fixed threshold) and, once the face's person is known, every other file showing that
// person, as hits with reason "person", the matched face, its crop and its person's name.
//
// Thread contract: call from a blocking worker thread. The read side of the face store's
// "face lock" is held only for the scoring pass; "index lock" is taken separately for each
// database step, never while a face lock is held.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "library/file_record.h"
#include "library/search_index.h"
#include "search/ranking.h"
#include "search/search_types.h"

namespace lumetra::search {

// The face similarity at or above which a face counts as the same person's.
inline constexpr float kFaceMatchThreshold = 0.55f;

// The files admitted by a request's filters; none admits every file, an empty set none.
using AllowedSet = std::optional<std::unordered_set<int64_t>>;

// The hits of the files showing a face like `face_vector` (at most one per file, its most similar
// face) and, with a person given or decided by the best face, the person's other files at score
// 0 with their best-quality face of the person. Best score first, equal scores by lower file id;
// at most `limit`. `excluded` is never listed. A best face whose row has gone decides no person.
// Errors: AppError::Database (after the damage rule).
Result<std::vector<SearchHit>> search_by_face(index::SearchIndex& index,
                                              std::span<const float> face_vector,
                                              std::optional<int64_t> person,
                                              std::optional<int64_t> excluded,
                                              const AllowedSet& allowed, HitLimit limit);

// The person the face is on; none when it is on nobody or its row has gone since the face store
// was loaded (a face dismissed a moment ago). Runs on the connection the caller holds under
// "index lock". Errors: AppError::Database.
Result<std::optional<int64_t>> person_of_face(index::db::Database& conn, int64_t face_id);

// What the hits of kept face candidates are built from, read under "index lock".
struct FaceHitRows {
  std::vector<index::FileRecord> files;
  std::unordered_set<int64_t> favorites;
  std::unordered_map<int64_t, std::string> face_person_names;  // face id → its person's name
};

// One hit per candidate (entry id = face id), in the candidates' order; a candidate whose file
// has no row is skipped. The crop is the face's stored crop under `index`'s folder.
std::vector<SearchHit> face_hits(std::span<const ScoredHit> candidates, FaceHitRows rows,
                                 const index::SearchIndex& index);

}  // namespace lumetra::search
