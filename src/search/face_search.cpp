/*
 * Finds files by the likeness of their faces to a given face vector. One scan of the face store
 * yields the best face overall and the best face of each file. The person, given or looked up from
 * that best face, then adds the files that the scan did not match. The merged candidates are
 * ranked and cut to the limit before file rows, favorites, names and crops are read, so that work
 * is spent on kept hits only.
 */
#include "search/face_search.h"

#include <algorithm>
#include <utility>

#include "library/db_people.h"
#include "library/face_info.h"
#include "library/thumbnails.h"
#include "search/filters.h"
#include "search/hit_details.h"

namespace lumetra::search {

namespace {

using index::db::Database;
using index::db::Statement;

// An absent `excluded` compares unequal to every id, so the allowed set alone decides then.
bool admitted(const AllowedSet& allowed, std::optional<int64_t> excluded, int64_t file_id) {
  return file_id != excluded && (!allowed || allowed->contains(file_id));
}

// What the scoring pass over the face store finds.
struct FaceScan {
  std::optional<ScoredHit> best;                      // the first face with the highest score
  std::unordered_map<int64_t, ScoredHit> candidates;  // file id → its most similar face
};

// `best` is taken before the threshold test and may lie below it, so the caller has to check its
// score. `candidates` holds only faces that passed the test.
FaceScan scan_faces(const index::EmbeddingStore& store, std::span<const float> face_vector,
                    std::optional<int64_t> excluded, const AllowedSet& allowed) {
  FaceScan scan;
  // Scores are indexed by store row, skipped rows included, so `row` must stay the index for all
  // the lookups below.
  const std::vector<float> scores = store.score_all(face_vector);
  for (size_t row = 0; row < store.rows(); ++row) {
    if (!store.live(row) || !admitted(allowed, excluded, store.file_id(row))) continue;
    const ScoredHit face{store.file_id(row), store.id(row), scores[row]};
    // The strict comparison keeps the earlier row when two faces tie.
    if (!scan.best || total_order_key(face.score) > total_order_key(scan.best->score)) {
      scan.best = face;
    }
    if (face.score < kFaceMatchThreshold) continue;
    // The first face of a file is inserted and replaced only by a strictly higher score. For faces
    // of one file scoring 0.60, 0.72 and 0.72, the second is kept.
    auto [at, inserted] = scan.candidates.try_emplace(face.file_id, face);
    if (!inserted && face.score > at->second.score) at->second = face;
  }
  return scan;
}

Result<FaceHitRows> read_face_hit_rows(Database& conn, std::span<const ScoredHit> kept) {
  FaceHitRows rows;
  std::vector<int64_t> file_ids;
  for (const ScoredHit& hit : kept) file_ids.push_back(hit.file_id);
  rows.files = LM_TRY(index::db::files_by_ids(conn, file_ids));
  rows.favorites = LM_TRY(favorite_ids(conn, file_ids));

  // The NULL test is in the SQL, so a face on nobody and a face without a row both yield no row
  // and simply get no entry.
  Statement person_of =
      LM_TRY(conn.prepare("SELECT person_id FROM faces WHERE id = ?1 AND person_id IS NOT NULL"));
  std::unordered_map<int64_t, int64_t> face_people;
  for (const ScoredHit& hit : kept) {
    LM_TRY(person_of.bind(1, hit.entry_id));
    if (LM_TRY(person_of.step())) face_people.emplace(hit.entry_id, person_of.column_int64(0));
  }
  Statement name_of =
      LM_TRY(conn.prepare("SELECT name FROM people WHERE id = ?1 AND name IS NOT NULL"));
  // Caches the lookup per person. An empty optional records a person without a name, so three
  // faces of one person cost one name query whether or not it finds a name.
  std::unordered_map<int64_t, std::optional<std::string>> names;
  for (const auto& [face_id, person_id] : face_people) {
    auto [at, inserted] = names.try_emplace(person_id);
    if (inserted) {
      LM_TRY(name_of.bind(1, person_id));
      if (LM_TRY(name_of.step())) at->second = std::string(name_of.column_text(0));
    }
    if (at->second) rows.face_person_names.emplace(face_id, *at->second);
  }
  return rows;
}

}  // namespace

// Only kFaceMissing turns into an empty answer. Other errors pass through, so a database failure
// is not mistaken for a face on nobody.
Result<std::optional<int64_t>> person_of_face(Database& conn, int64_t face_id) {
  Result<std::optional<int64_t>> person = index::people::face_person(conn, face_id);
  if (!person && person.error() == AppError::Kind::kFaceMissing) {
    return std::optional<int64_t>();
  }
  return person;
}

std::vector<SearchHit> face_hits(std::span<const ScoredHit> candidates, FaceHitRows rows,
                                 const index::SearchIndex& index) {
  // The pointers refer into `rows.files`, which this function owns by value and must not resize
  // while the map is in use.
  std::unordered_map<int64_t, index::FileRecord*> files;
  for (index::FileRecord& file : rows.files) files.emplace(file.id, &file);
  std::vector<SearchHit> hits;
  hits.reserve(candidates.size());
  for (const ScoredHit& candidate : candidates) {
    auto file = files.find(candidate.file_id);
    if (file == files.end()) continue;
    SearchHit hit;
    hit.file = *file->second;
    hit.score = candidate.score;
    hit.favorite = rows.favorites.contains(candidate.file_id);
    hit.reason = kPersonReason;
    hit.face_id = candidate.entry_id;
    if (auto name = rows.face_person_names.find(candidate.entry_id);
        name != rows.face_person_names.end()) {
      hit.person_name = name->second;
    }
    hit.face_crop = index::stored_face_crop(index::face_crop_path(index, candidate.entry_id));
    hits.push_back(std::move(hit));
  }
  return hits;
}

Result<std::vector<SearchHit>> search_by_face(index::SearchIndex& index,
                                              std::span<const float> face_vector,
                                              std::optional<int64_t> person,
                                              std::optional<int64_t> excluded,
                                              const AllowedSet& allowed, HitLimit limit) {
  FaceScan scan = index.read_face_vectors([&](const index::EmbeddingStore& store) {
    return scan_faces(store, face_vector, excluded, allowed);
  });

  // A person given by the caller is never overridden. A best face scoring 0.40 decides nobody,
  // because it is below the threshold.
  if (!person && scan.best && scan.best->score >= kFaceMatchThreshold) {
    const int64_t best_face = scan.best->entry_id;
    person =
        LM_TRY(index.on_library([&](Database& conn) { return person_of_face(conn, best_face); }));
  }
  if (person) {
    const int64_t person_id = *person;
    const std::vector<std::pair<int64_t, int64_t>> faces = LM_TRY(
        index.on_library([&](Database& conn) { return person_faces_by_file(conn, person_id); }));
    for (const auto& [file_id, face_id] : faces) {
      if (admitted(allowed, excluded, file_id)) {
        // try_emplace leaves files matched by the scan with their score and face. For the others
        // the first pair wins, and pairs arrive best quality first: faces 30 and then 31 on an
        // unmatched file give face 30 at score 0.
        scan.candidates.try_emplace(file_id, ScoredHit{file_id, face_id, 0.0f});
      }
    }
  }

  std::vector<ScoredHit> ranked;
  ranked.reserve(scan.candidates.size());
  for (const auto& [file_id, hit] : scan.candidates) ranked.push_back(hit);
  // The map's iteration order is unspecified, so ties need the file id to come out in a stable
  // order, above all the files added at score 0. Integer keys keep the ordering strict, as
  // std::sort requires, for any float.
  std::sort(ranked.begin(), ranked.end(), [](const ScoredHit& a, const ScoredHit& b) {
    const int32_t ka = total_order_key(a.score);
    const int32_t kb = total_order_key(b.score);
    return ka != kb ? ka > kb : a.file_id < b.file_id;
  });
  if (static_cast<int64_t>(ranked.size()) > limit.count()) {
    ranked.resize(static_cast<size_t>(limit.count()));
  }
  if (ranked.empty()) return std::vector<SearchHit>();

  FaceHitRows rows =
      LM_TRY(index.on_library([&](Database& conn) { return read_face_hit_rows(conn, ranked); }));
  std::vector<SearchHit> hits = face_hits(ranked, std::move(rows), index);
  // Moments are attached for this one person, whether given or found from the best face. Without a
  // person the hits go out as built.
  if (person) {
    const int64_t person_id = *person;
    return attach_moments(index, std::move(hits), std::span<const int64_t>(&person_id, 1));
  }
  return hits;
}

}  // namespace lumetra::search
