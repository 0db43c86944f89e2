#include "indexing/photo_faces.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/file_util.h"
#include "extract/file_kind.h"
#include "faces/crop.h"
#include "faces/face_runtime.h"
#include "faces/quality.h"
#include "indexing/faces_support.h"
#include "library/store.h"
#include "library/thumbnails.h"
#include "settings/cpu_limit.h"

namespace lumetra::index::indexer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSetVersionSql = "UPDATE files SET faces_ver = ?2 WHERE id = ?1";
constexpr std::string_view kInsertFaceSql =
    "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7, ?8, ?9) RETURNING id";
constexpr std::string_view kCarryPersonSql =
    "UPDATE faces SET person_id = ?2, assigned_by = ?3, grouped = 1 WHERE id = ?1";
constexpr std::string_view kCopyRejectionsSql =
    "INSERT OR IGNORE INTO face_rejections (face_id, person_id) SELECT ?2, person_id FROM "
    "face_rejections WHERE face_id = ?1";
constexpr std::string_view kMoveCoverSql =
    "UPDATE people SET cover_face_id = ?2 WHERE cover_face_id = ?1";
constexpr std::string_view kDeleteFaceSql = "DELETE FROM faces WHERE id = ?1";

FaceBox box_of(const faces::AnalyzedFace& face) { return {face.x, face.y, face.w, face.h}; }
FaceBox box_of(const FaceRow& row) { return {row.x, row.y, row.w, row.h}; }
FaceBox box_of(const BoxRow& row) { return {row.x, row.y, row.w, row.h}; }

Result<std::vector<PhotoToDecode>> photos_needing_faces(db::Database& conn,
                                                        std::string_view folder_id) {
  db::Statement rows = LM_TRY(conn.prepare(kPhotosNeedingFacesSql));
  LM_TRY(rows.bind(1, folder_id));
  LM_TRY(rows.bind(2, kPhotoFacesVersion));
  std::vector<PhotoToDecode> out;
  std::optional<AppError> error;
  while (std::optional<db::IdPath> row = db::next_id_path(rows, &error)) {
    out.push_back({row->id, fs::path(row->path)});
  }
  if (error) return fail(std::move(*error));
  return out;
}

Result<bool> has_ungrouped_faces(db::Database& conn) {
  db::Statement st = LM_TRY(conn.prepare(kUngroupedFacesSql));
  LM_TRY(st.bind(1, kCompactTier));
  return st.step();
}

Result<std::vector<BoxRow>> blocked_boxes(db::Database& conn, int64_t file_id) {
  db::Statement rows = LM_TRY(conn.prepare(kBlockedBoxesSql));
  LM_TRY(rows.bind(1, file_id));
  std::vector<BoxRow> out;
  while (LM_TRY(rows.step())) out.push_back(LM_TRY(box_row(rows)));
  return out;
}

// Drops the found faces a dismissed or user-drawn box of the photo blocks.
void drop_blocked(std::vector<faces::AnalyzedFace>& found, std::span<const BoxRow> blocked) {
  std::erase_if(found, [&](const faces::AnalyzedFace& face) {
    for (const BoxRow& b : blocked) {
      if (face_box_overlap(box_of(face), box_of(b)) >= kPhotoFaceOverlap) return true;
    }
    return false;
  });
}

Result<int64_t> insert_face(db::Statement& insert, int64_t file_id,
                            const faces::AnalyzedFace& face) {
  const std::string blob = store::encode_vector(store::quantize(face.embedding));
  LM_TRY(insert.bind(1, file_id));
  LM_TRY(insert.bind(2, double{face.x}));
  LM_TRY(insert.bind(3, double{face.y}));
  LM_TRY(insert.bind(4, double{face.w}));
  LM_TRY(insert.bind(5, double{face.h}));
  LM_TRY(insert.bind(6, double{face.score}));
  LM_TRY(insert.bind(7, double{face.quality}));
  LM_TRY(insert.bind(8, kCompactTier));
  LM_TRY(insert.bind_blob(9, std::string_view(blob)));
  if (!LM_TRY(insert.step())) return fail(db::wrong_type_error("insert returned no id"));
  const int64_t id = insert.column_int64(0);
  insert.reset();
  return id;
}

Result<void> pass_on(db::Database& conn, const FaceRow& old, int64_t new_id) {
  if (old.person_id) {
    const db::Param carry[] = {new_id, *old.person_id,
                               old.assigned_by ? db::Param(*old.assigned_by) : db::Param(nullptr)};
    LM_TRY(db::execute(conn, kCarryPersonSql, carry));
  }
  const db::Param pair[] = {old.id, new_id};
  LM_TRY(db::execute(conn, kCopyRejectionsSql, pair));
  LM_TRY(db::execute(conn, kMoveCoverSql, pair));
  return {};
}

// The photo's transaction: faces_ver, the new faces, the decisions carried over and the old
// automatic faces deleted. The new ids in insertion order, or nothing when the row is gone.
Result<std::optional<std::vector<int64_t>>> store_photo_faces(
    db::Database& conn, int64_t file_id, std::vector<faces::AnalyzedFace>& found) {
  drop_blocked(found, LM_TRY(blocked_boxes(conn, file_id)));

  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  const db::Param version[] = {file_id, kPhotoFacesVersion};
  if (LM_TRY(db::execute(conn, kSetVersionSql, version)) == 0) {
    return std::optional<std::vector<int64_t>>();
  }
  db::Statement old_rows = LM_TRY(conn.prepare(kFacesOfFileSql));
  LM_TRY(old_rows.bind(1, file_id));
  const std::vector<FaceRow> old_faces = LM_TRY(load_faces_of_file(old_rows));

  std::vector<int64_t> new_ids;
  std::vector<FaceBox> new_boxes;
  {
    db::Statement insert = LM_TRY(conn.prepare(kInsertFaceSql));
    for (const faces::AnalyzedFace& face : found) {
      new_ids.push_back(LM_TRY(insert_face(insert, file_id, face)));
      new_boxes.push_back(box_of(face));
    }
  }
  const std::vector<std::optional<size_t>> matches = match_old_faces(old_faces, new_boxes);
  for (size_t i = 0; i < old_faces.size(); ++i) {
    if (matches[i]) LM_TRY(pass_on(conn, old_faces[i], new_ids[*matches[i]]));
  }
  const FaceIdSet kept = id_set_from_slice(new_ids);
  for (const FaceRow& old : old_faces) {
    if (id_set_contains(kept, old.id)) continue;
    const db::Param id[] = {old.id};
    LM_TRY(db::execute(conn, kDeleteFaceSql, id));
  }
  LM_TRY(tx.commit());
  return std::optional<std::vector<int64_t>>(std::move(new_ids));
}

struct PassState {
  IndexJob& job;
  SearchIndex& index;
  const settings::LibraryFolder& folder;
  fs::path crop_dir;
  unsigned threads = 1;
  uint64_t done = 0;
  uint64_t total = 0;

  void report(IndexPhase phase) const { report_progress(job, folder.id, phase, done, total); }
};

Result<void> handle_photo(PassState& pass, const DecodedPhoto& photo) {
  // Not decoded: gone, or not readable this time (often still being written; a broken file is
  // stored as failed and never selected). Either way it is left as it was.
  std::optional<std::vector<faces::AnalyzedFace>> found;
  if (photo.picture) {
    found = LM_TRY(analyze_picture(*pass.job.faces, pass.job.data_root, pass.threads,
                                   *photo.picture, kPhotoMinFace));
  }
  // A failed detection or analysis is no "no faces": storing it would delete the faces found
  // before with the user's decisions on them, and mark the photo done.
  if (found) {
    std::optional<std::vector<int64_t>> ids = LM_TRY(pass.index.on_library(
        [&](db::Database& conn) { return store_photo_faces(conn, photo.key, *found); }));
    if (ids) {
      std::vector<std::pair<int64_t, FaceBox>> crops;
      std::vector<StoreEntry> entries;
      for (size_t i = 0; i < ids->size() && i < found->size(); ++i) {
        crops.emplace_back((*ids)[i], box_of((*found)[i]));
        entries.push_back(StoreEntry{std::string(to_text(FileKind::kImage)),
                                     store::quantize((*found)[i].embedding), (*ids)[i], photo.key,
                                     false});
      }
      faces::write_face_crops(pass.crop_dir, *photo.picture, crops);
      const int64_t file_ids[] = {photo.key};
      pass.index.replace_face_vectors(file_ids, kCompactTier, entries);
      purge_gone_face_crops(pass.index);
    }
  }
  ++pass.done;
  pass.report(IndexPhase::kIndexing);
  return {};
}

std::vector<PhotoToDecode> batch_at(const std::vector<PhotoToDecode>& photos, size_t start) {
  const size_t end = std::min(photos.size(), start + kPhotoBatch);
  return {photos.begin() + static_cast<std::ptrdiff_t>(start),
          photos.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

std::vector<std::optional<size_t>> match_old_faces(std::span<const FaceRow> old_faces,
                                                   std::span<const FaceBox> new_faces) {
  std::vector<std::optional<size_t>> matches(old_faces.size());
  std::vector<bool> taken(new_faces.size(), false);
  for (size_t o = 0; o < old_faces.size(); ++o) {
    std::optional<size_t> best;
    float best_overlap = 0;
    for (size_t n = 0; n < new_faces.size(); ++n) {
      if (taken[n]) continue;
      const float overlap = face_box_overlap(box_of(old_faces[o]), new_faces[n]);
      if (overlap < kPhotoFaceOverlap) continue;
      // `>=`: of equal overlaps the face inserted last wins.
      if (!best || overlap >= best_overlap) {
        best = n;
        best_overlap = overlap;
      }
    }
    if (best) {
      taken[*best] = true;
      matches[o] = best;
    }
  }
  return matches;
}

Result<IndexPhase> index_photo_faces(IndexJob& job, const settings::LibraryFolder& folder,
                                     const GroupFaces& group) {
  if (!job.faces || !job.settings.people_enabled || !folder.people ||
      !faces::runtime::models_installed(job.data_root)) {
    return IndexPhase::kDone;
  }
  SearchIndex& index = *job.index;
  const std::vector<PhotoToDecode> photos = LM_TRY(
      index.on_library([&](db::Database& conn) { return photos_needing_faces(conn, folder.id); }));
  if (photos.empty()) {
    if (LM_TRY(index.on_library(has_ungrouped_faces))) group(index);
    return IndexPhase::kDone;
  }

  PassState pass{job,
                 index,
                 folder,
                 LM_TRY(create_face_crops_dir(index)),
                 settings::thread_count(job.settings.cpu_limit),
                 0,
                 photos.size()};
  pass.report(IndexPhase::kIndexing);

  std::vector<DecodedPhoto> batch = collect_decoded_images(batch_at(photos, 0));
  for (size_t start = 0;;) {
    if (index.jobs().user_hold()) {
      pass.report(IndexPhase::kPaused);
      index.jobs().wait_while_held();
      pass.report(IndexPhase::kIndexing);
    }
    if (index.jobs().cancelled()) {
      pass.report(IndexPhase::kCanceled);
      return IndexPhase::kCanceled;
    }
    if (index.active_face_tier() != kCompactTier) break;

    const size_t next_start = start + kPhotoBatch;
    std::unique_ptr<DecodingThread> next;
    if (next_start < photos.size())
      next = LM_TRY(DecodingThread::start(batch_at(photos, next_start)));
    for (const DecodedPhoto& photo : batch) {
      if (Result<void> handled = handle_photo(pass, photo); !handled) {
        if (next) (void)next->join();
        return fail(std::move(handled.error()));
      }
    }
    if (!next) break;
    batch = LM_TRY(next->join());
    start = next_start;
  }

  if (index.active_face_tier() == kCompactTier) group(index);
  pass.report(IndexPhase::kDone);
  return IndexPhase::kDone;
}

}  // namespace lumetra::index::indexer
