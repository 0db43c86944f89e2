/*
 * Finds files that resemble an example, either a picture from outside or a file already indexed.
 * Both searches first read the set of files the filters allow, then collect face hits if faces are
 * available, then rank the stored vectors against a query vector and join the two lists with the
 * face hits in front. They differ in where the query comes from: search_picture runs the models on
 * the decoded picture, while search_similar_file uses only vectors already stored.
 */
#include "search/picture_search.h"

#include <cmath>
#include <unordered_set>
#include <utility>

#include "embed/image_embedding.h"
#include "embed/image_prep.h"
#include "faces/face_order.h"
#include "imaging/decode.h"
#include "imaging/resample.h"
#include "search/face_search.h"
#include "search/filters.h"
#include "search/hit_details.h"
#include "search/picture_faces.h"
#include "search/ranking.h"

namespace lumetra::search {

namespace {

using index::db::Database;
using index::db::Statement;

// Read once for each search, so the face part and the vector part filter by the same set.
Result<AllowedSet> allowed_for(index::SearchIndex& index, const Filters& filters) {
  return index.on_library([&](Database& conn) { return allowed_files(conn, filters); });
}

// The ranked hits of `tables` with their details, at most `limit` of each kind.
Result<std::vector<SearchHit>> ranked_hits(index::SearchIndex& index,
                                           std::span<const ScoredHit> ranking, HitLimit limit) {
  // The tables start empty, so the scores here come from the vector ranking alone.
  HitTables tables;
  merge_vector_hits(tables, ranking);
  return hit_details(std::move(tables), index, limit);
}

// The average direction of the file's vectors of one group, and that group: its document-text
// entries when it has any, else its visual ones. None when the file has no entries or they sum
// to zero.
std::optional<std::pair<std::vector<float>, bool>> file_vector(const index::EmbeddingStore& store,
                                                               int64_t id) {
  // Two passes are needed because the group is known only after all of the file's rows have been
  // seen. With three text rows and one visual row, the flag ends up true and just the three text
  // vectors are summed.
  std::vector<size_t> rows;
  bool text = false;
  for (size_t row = 0; row < store.rows(); ++row) {
    if (store.file_id(row) != id) continue;
    rows.push_back(row);
    text = text || store.text(row);
  }
  std::vector<float> sum;
  bool first = true;
  for (size_t row : rows) {
    if (store.text(row) != text) continue;
    const std::vector<float> v = store.vector_of(row);
    // The first vector sets the length of the sum; starting from an empty one would leave the
    // adding loop below nothing to run over.
    if (first) {
      sum = v;
      first = false;
      continue;
    }
    for (size_t k = 0; k < sum.size() && k < v.size(); ++k) sum[k] += v[k];
  }
  float squares = 0.0f;
  for (float x : sum) squares += x * x;
  const float length = std::sqrt(squares);
  // Written as a negated comparison so that a NaN length is refused as well. Opposite vectors such
  // as (1, 0) and (-1, 0) sum to zero, have no direction and would otherwise cause a division by
  // zero.
  if (sum.empty() || !(length > 0.0f)) return std::nullopt;
  // Dividing by the length makes division by the number of rows unnecessary, as only the direction
  // counts: (1, 0) and (0, 1) sum to (1, 1), which becomes about (0.707, 0.707).
  for (float& x : sum) x /= length;
  return std::pair(std::move(sum), text);
}

// The face hits of a similar-file search: by the file's face `face_id` when it has it, else by
// its dominant face; none without a chosen face or without its vector in the face store.
Result<std::vector<SearchHit>> similar_face_hits(index::SearchIndex& index, int64_t id,
                                                 std::optional<int64_t> face_id,
                                                 const AllowedSet& allowed, HitLimit limit) {
  const std::vector<FaceAreaRow> rows =
      LM_TRY(index.on_library([&](Database& conn) { return face_area_rows(conn, id); }));
  std::optional<size_t> requested;
  std::vector<float> areas;
  for (size_t i = 0; i < rows.size(); ++i) {
    // An empty face_id equals no row, and neither does the id of another file's face. In both
    // cases requested stays empty and the choice is left to dominant_face.
    if (!requested && face_id == rows[i].face_id) requested = i;
    areas.push_back(rows[i].area);
  }
  const std::optional<size_t> chosen = faces::group::dominant_face(areas, requested);
  if (!chosen) return std::vector<SearchHit>();
  // areas was filled row by row, so the chosen position is valid in rows too.
  const int64_t face = rows[*chosen].face_id;

  const std::optional<std::vector<float>> vector =
      index.read_face_vectors([&](const index::EmbeddingStore& store) {
        for (size_t row = 0; row < store.rows(); ++row) {
          // Rows that are not live are passed over even if their id matches. The vector is
          // returned as an owned value, so it can be used once the read of the store has ended.
          if (store.live(row) && store.id(row) == face) return std::optional(store.vector_of(row));
        }
        // The type is spelled out because both returns of the lambda must deduce the same one.
        return std::optional<std::vector<float>>();
      });
  if (!vector) return std::vector<SearchHit>();
  const std::optional<int64_t> person =
      LM_TRY(index.on_library([&](Database& conn) { return person_of_face(conn, face); }));
  return search_by_face(index, *vector, person, id, allowed, limit);
}

}  // namespace

// Neither sorts again nor applies the limit again, so a kind can have up to the limit from each
// list. Files 5, 2 followed by 2, 9 give 5, 2, 9. The set holds the files of the first list only.
std::vector<SearchHit> merge_hits(std::vector<SearchHit> first, std::vector<SearchHit> second) {
  std::unordered_set<int64_t> listed;
  for (const SearchHit& hit : first) listed.insert(hit.file.id);
  for (SearchHit& hit : second) {
    if (!listed.contains(hit.file.id)) first.push_back(std::move(hit));
  }
  return first;
}

FaceAreaRow face_area_row(const Statement& row) {
  return {row.column_int64(0), static_cast<float>(row.column_double(1))};
}

Result<std::vector<FaceAreaRow>> face_area_rows(Database& conn, int64_t file_id) {
  // face_area_row reads columns 0 and 1, so the id and the product must stay in these places.
  // Ordering by id gives the faces a fixed sequence for the choice by position.
  Statement select = LM_TRY(
      conn.prepare("SELECT id, w * h FROM faces WHERE file_id = ?1 AND tier = ?2 ORDER BY id"));
  LM_TRY(select.bind(1, file_id));
  LM_TRY(select.bind(2, index::kCompactTier));
  std::vector<FaceAreaRow> rows;
  while (LM_TRY(select.step())) rows.push_back(face_area_row(select));
  return rows;
}

Result<std::vector<float>> embed_picture(const SearchContext& context,
                                         const imaging::Image& picture) {
  // Checked before the picture is prepared, so a missing model costs no image work.
  const std::optional<settings::ModelVariant> variant = LM_TRY(ready_variant(context));
  if (!variant) return fail(AppError(AppError::Kind::kModelMissing));
  // Preparation happens before the embedder lock is taken, which keeps the time other users of the
  // model wait short.
  embed::image_prep::PreparedImage prepared =
      embed::image_prep::prepare_image(picture, embed::image_prep::token_budget(context.detail));
  runtime::ModelRuntime& runtime = *context.runtime;
  runtime::ModelRuntime::EmbedderLock lock = runtime.lock_priority();
  runtime::Embedder* embedder = LM_TRY(runtime.ensure_embedder(lock, context.data_root, *variant));
  auto embedding = embed::embed_image(*embedder, prepared);
  // Comes before the check of the result, so it runs for a failed embedding too.
  runtime.note_cpu_parts(*embedder);
  if (!embedding) return fail(AppError(AppError::Kind::kUnreadableImage));
  return embed::first_normalized(*embedding, embed::kStoredDimensions);
}

Result<std::vector<SearchHit>> search_picture(index::SearchIndex& index, const SearchRun& run,
                                              const std::filesystem::path& path,
                                              std::optional<int64_t> face, const Filters& filters,
                                              HitLimit limit) {
  // An outside picture: decoded within the decoder's memory limit, so that a huge or hostile
  // file is refused before its memory is taken. Every failure, a missing file too, is the same
  // to the user.
  Result<imaging::Decoded> decoded = imaging::decode_file(path);
  if (!decoded) return fail(AppError(AppError::Kind::kUnreadableImage));
  // The same RGB image serves face detection and the embedding, so the file is decoded once.
  const imaging::Image picture = imaging::to_rgb(std::move(decoded->image));
  const AllowedSet allowed = LM_TRY(allowed_for(index, filters));

  std::vector<SearchHit> face_hits;
  // Both conditions matter: the flag does not guarantee a runtime, whose pointer is null by
  // default.
  if (run.faces_available && run.faces != nullptr) {
    // A failure of the face models or of detection drops the face part only.
    Result<PictureFaces> found =
        find_picture_faces(*run.faces, run.model.data_root, run.cpu_limit, picture, true);
    if (found) {
      const std::optional<size_t> requested =
          face ? std::optional(static_cast<size_t>(*face)) : std::nullopt;
      // The areas follow the order of the analyzed faces, so the result indexes that list
      // directly.
      const std::optional<size_t> chosen =
          faces::group::dominant_face(face_areas(found->analyzed), requested);
      if (chosen) {
        // A face from outside has no stored person and no file of its own, hence the two empty
        // arguments. Unlike a model failure above, an error here ends the whole search.
        face_hits = LM_TRY(search_by_face(index, found->analyzed[*chosen].embedding, std::nullopt,
                                          std::nullopt, allowed, limit));
      }
    }
  }

  // This part is not optional: if the embedding fails, the search fails even when face hits were
  // found.
  const std::vector<float> vector = LM_TRY(embed_picture(run.model, picture));
  std::vector<ScoredHit> ranking =
      index.read_chunk_vectors([&](const index::EmbeddingStore& store) {
        // The false asks for visual entries, the same flag file_vector returns for a stored file.
        // An absent filter set becomes a null pointer, which keeps it distinct from a set that is
        // present but empty.
        return rank_by_vector(vector, store, false, std::nullopt, allowed ? &*allowed : nullptr);
      });
  std::vector<SearchHit> picture_hits = LM_TRY(ranked_hits(index, ranking, limit));
  return merge_hits(std::move(face_hits), std::move(picture_hits));
}

Result<std::vector<SearchHit>> search_similar_file(index::SearchIndex& index, const SearchRun& run,
                                                   int64_t id, std::optional<int64_t> face_id,
                                                   const Filters& filters, HitLimit limit) {
  const AllowedSet allowed = LM_TRY(allowed_for(index, filters));
  std::vector<SearchHit> face_hits;
  // No runtime pointer is checked here, because this path compares stored face vectors and runs no
  // face model.
  if (run.faces_available) {
    face_hits = LM_TRY(similar_face_hits(index, id, face_id, allowed, limit));
  }
  std::vector<ScoredHit> ranking =
      index.read_chunk_vectors([&](const index::EmbeddingStore& store) {
        // Averaging and ranking share one read of the store, so the query and the vectors it is
        // compared with belong to the same state. The flag limits the ranking to the group the
        // average came from, and the id keeps the file out of its own results.
        const auto query = file_vector(store, id);
        if (!query) return std::vector<ScoredHit>();
        return rank_by_vector(query->first, store, query->second, id,
                              allowed ? &*allowed : nullptr);
      });
  std::vector<SearchHit> file_hits = LM_TRY(ranked_hits(index, ranking, limit));
  return merge_hits(std::move(face_hits), std::move(file_hits));
}

}  // namespace lumetra::search
