// The search task: gathers what a search needs from the shared state objects (a settings
// snapshot, the data root, whether indexing is busy, whether faces are available), runs the
// search the request's kind asks for, and marks the hits whose library folder cannot be reached.
//
// Thread contract: call from a blocking worker thread. "job lock" is taken once, for the
// indexing flag; afterwards only the locks of the dispatched search, one at a time.
//
// This folder, header by header:
//   face_search.h: search_by_face, face_hits, person_of_face, kFaceMatchThreshold.
//   filters.h: filter_sql into a FilterClause, allowed_files, bind_values; the plain-SQL
//       searches search_favorites and search_person.
//   hit_details.h: hit_details (the collected tables into SearchHit rows), favorite_ids,
//       attach_moments, kind_quota, chunk_snippet.
//   picture_faces.h: find_picture_faces into PictureFaces, face_areas.
//   picture_search.h: the searches by example, search_picture and search_similar_file over a
//       SearchRun; merge_hits, embed_picture.
//   ranking.h: rank_text_vector, rank_by_vector, robust_stats, sort_hits_desc, ScoredHit and the
//       per-file HitTables, merge_vector_hits.
//   run_search.h (this header): run_search over SearchServices, mark_unavailable.
//   search_types.h: SearchRequest (TextRequest, SimilarRequest, ImageRequest, FavoritesRequest,
//       PersonRequest), Filters, PeopleMode, HitLimit, SearchHit and its to_json.
//   text_search.h: search_text, search_text_by_vector over a SearchContext, fts_matches,
//       name_matches, like_pattern, query_words, ready_variant.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "faces/face_runtime.h"
#include "library/search_index.h"
#include "runtime/model_runtime.h"
#include "search/search_types.h"
#include "settings/settings.h"
#include "settings/settings_store.h"

namespace lumetra::search {

// The shared state objects a search reads.
struct SearchServices {
  settings::SettingsStore* settings = nullptr;
  index::SearchIndex* index = nullptr;
  runtime::ModelRuntime* runtime = nullptr;
  faces::FaceRuntime* faces = nullptr;  // none: pictures are searched without their faces
};

// The hits of `request` under `filters` (none: every member at its default). A person request
// while faces are not available fails with AppError::PeopleOff before any query. Errors: those
// of the dispatched search; no partial result.
Result<std::vector<SearchHit>> run_search(const SearchServices& services,
                                          const SearchRequest& request,
                                          const std::optional<Filters>& filters, HitLimit limit);

// Gives every hit in a library folder that cannot be reached (its path, links followed, is not
// an examinable directory) `available` false and `volumeLabel` the label of the folder's volume
// record, or "" without one. Other hits, and the order, are left as they are.
void mark_unavailable(std::vector<SearchHit>& hits,
                      std::span<const settings::LibraryFolder> folders);

}  // namespace lumetra::search
