// The face data that commands change by hand: a drawn face stored, one folder's face data removed,
// all face data removed.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/db_vectors.h"
#include "library/search_index.h"
#include "library/thumbnails.h"

namespace lumetra::index {
namespace {

constexpr const char* kInsertManualFace =
    "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding, manual) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1)\n     RETURNING id";
constexpr const char* kFileDismissals =
    "SELECT rowid, x, y, w, h FROM face_dismissals WHERE file_id = ?1";
constexpr const char* kDeleteDismissal = "DELETE FROM face_dismissals WHERE rowid = ?1";

constexpr const char* kRemoveAllFaceRows =
    "DELETE FROM faces; DELETE FROM face_tracks; DELETE FROM face_dismissals; DELETE FROM people; "
    "UPDATE files SET faces_ver = 0; UPDATE retired_files SET faces_ver = 0;";

// A dismissed box this much like a drawn face (overlap over union) is the same place.
constexpr float kSamePlace = 0.5f;

float overlap_over_union(const FaceBox& a, const FaceBox& b) {
  const float across = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const float down = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  if (across <= 0 || down <= 0) return 0.0f;
  const float overlap = across * down;
  return overlap / (a.w * a.h + b.w * b.h - overlap);
}

Result<int64_t> insert_face_row(db::Database& conn, int64_t file_id, const ManualFace& face) {
  db::Statement insert = LM_TRY(conn.prepare(kInsertManualFace));
  LM_TRY(insert.bind(1, file_id));
  LM_TRY(insert.bind(2, static_cast<double>(face.box.x)));
  LM_TRY(insert.bind(3, static_cast<double>(face.box.y)));
  LM_TRY(insert.bind(4, static_cast<double>(face.box.w)));
  LM_TRY(insert.bind(5, static_cast<double>(face.box.h)));
  LM_TRY(insert.bind(6, static_cast<double>(face.score)));
  LM_TRY(insert.bind(7, static_cast<double>(face.quality)));
  LM_TRY(insert.bind(8, kCompactTier));
  LM_TRY(insert.bind_blob(9, store::encode_vector(store::quantize(face.embedding))));
  if (!LM_TRY(insert.step())) return fail(AppError(AppError::Kind::kDatabase));
  const int64_t id = insert.column_int64(0);
  LM_TRY(insert.run());
  return id;
}

Result<void> forget_dismissals_at(db::Database& conn, int64_t file_id, const FaceBox& box) {
  std::vector<int64_t> same_place;
  {
    db::Statement rows = LM_TRY(conn.prepare(kFileDismissals));
    LM_TRY(rows.bind(1, file_id));
    while (LM_TRY(rows.step())) {
      const auto [rowid, dismissed] = people::face_box_row(rows);
      if (overlap_over_union(dismissed, box) >= kSamePlace) same_place.push_back(rowid);
    }
  }
  db::Statement remove = LM_TRY(conn.prepare(kDeleteDismissal));
  for (int64_t rowid : same_place) {
    remove.reset();
    LM_TRY(remove.bind(1, rowid));
    LM_TRY(remove.run());
  }
  return {};
}

// The condition on `files` that picks the folder's files (?1), or only its videos.
std::string folder_files(bool videos_only, const char* table = "") {
  std::string condition = std::string(table) + "folder_id = ?1";
  if (videos_only) condition += std::string(" AND ") + table + "kind = 'video'";
  return condition;
}

Result<std::vector<int64_t>> file_ids_where(db::Database& conn, const std::string& condition,
                                            std::string_view folder_id) {
  db::Statement rows = LM_TRY(conn.prepare("SELECT id FROM files WHERE " + condition));
  LM_TRY(rows.bind(1, folder_id));
  std::vector<int64_t> ids;
  while (LM_TRY(rows.step())) ids.push_back(rows.column_int64(0));
  return ids;
}

Result<void> run_with_folder(db::Database& conn, const std::string& sql,
                             std::string_view folder_id) {
  db::Statement statement = LM_TRY(conn.prepare(sql));
  LM_TRY(statement.bind(1, folder_id));
  return statement.run();
}

// The folder's face rows deleted in one transaction; the ids of the files concerned.
Result<std::vector<int64_t>> delete_folder_face_rows(db::Database& conn, std::string_view folder_id,
                                                     bool videos_only) {
  const std::string condition = folder_files(videos_only);
  const std::string files = "(SELECT id FROM files WHERE " + condition + ")";
  db::Transaction transaction = LM_TRY(db::Transaction::begin(conn));
  std::vector<int64_t> ids = LM_TRY(file_ids_where(conn, condition, folder_id));
  LM_TRY(run_with_folder(conn, "DELETE FROM faces WHERE file_id IN " + files, folder_id));
  LM_TRY(run_with_folder(conn, "DELETE FROM face_tracks WHERE file_id IN " + files, folder_id));
  LM_TRY(run_with_folder(conn, "DELETE FROM face_dismissals WHERE file_id IN " + files, folder_id));
  LM_TRY(run_with_folder(conn, "UPDATE files SET faces_ver = 0 WHERE " + condition, folder_id));
  LM_TRY(transaction.commit());
  return ids;
}

// The face-store entries of the folder's files (or videos) as the database holds them now.
Result<std::vector<StoreEntry>> folder_face_vectors(db::Database& conn, std::string_view folder_id,
                                                    bool videos_only, std::string_view tier) {
  db::Statement query = LM_TRY(
      conn.prepare("SELECT faces.id, faces.file_id, faces.embedding, files.kind FROM faces "
                   "JOIN files ON files.id = faces.file_id WHERE " +
                   folder_files(videos_only, "files.") + " AND faces.tier = ?2 ORDER BY faces.id"));
  LM_TRY(query.bind(1, folder_id));
  LM_TRY(query.bind(2, tier));
  return db::collect_face_vectors(query);
}

}  // namespace

Result<int64_t> SearchIndex::insert_manual_face(int64_t file_id, const ManualFace& face) {
  return on_library([&](db::Database& conn) -> Result<int64_t> {
    db::Transaction transaction = LM_TRY(db::Transaction::begin(conn));
    const int64_t id = LM_TRY(insert_face_row(conn, file_id, face));
    LM_TRY(forget_dismissals_at(conn, file_id, face.box));
    LM_TRY(transaction.commit());
    return id;
  });
}

Result<std::vector<StoreEntry>> SearchIndex::face_vectors_of_file(int64_t file_id,
                                                                  std::string_view tier) {
  return on_library(
      [&](db::Database& conn) { return db::face_vectors_of_file(conn, file_id, tier); });
}

Result<void> SearchIndex::remove_folder_faces(std::string_view folder_id, bool videos_only) {
  if (jobs_.current_job_folder() == folder_id) return fail(AppError::Kind::kIndexBusy);
  std::optional<AppError> refresh_error;
  Result<void> removed = [&]() -> Result<void> {
    NamedMutex::Guard lock(conn_mu_);
    const std::vector<int64_t> files =
        LM_TRY(delete_folder_face_rows(conn_, folder_id, videos_only));
    // Still under "index lock": a pass can store faces of these files only after this, and its
    // own update of the store then comes later too.
    if (const std::optional<std::string> tier = active_face_tier()) {
      Result<std::vector<StoreEntry>> entries =
          folder_face_vectors(conn_, folder_id, videos_only, *tier);
      if (entries) {
        replace_face_vectors(files, *tier, *entries);
        return {};
      }
      refresh_error = std::move(entries.error());
    }
    // The rows are gone: their vectors go with them.
    const std::unordered_set<int64_t> set(files.begin(), files.end());
    NamedSharedMutex::WriteGuard store_lock(face_mu_);
    face_vectors_.remove_files(set);
    return {};
  }();
  if (!removed) {
    apply_damage_rule(removed.error());
    return removed;
  }
  // The removal is committed; a failed refresh only goes through the damage rule.
  if (refresh_error) apply_damage_rule(*refresh_error);
  purge_gone_face_crops(*this);
  return {};
}

Result<void> SearchIndex::remove_all_face_rows() {
  std::optional<AppError> reload_error;
  Result<void> removed = [&]() -> Result<void> {
    NamedMutex::Guard lock(conn_mu_);
    db::Transaction transaction = LM_TRY(db::Transaction::begin(conn_));
    LM_TRY(conn_.exec(kRemoveAllFaceRows));
    LM_TRY(transaction.commit());
    // In the same hold: whatever follows, the store is then in line with the database, as the
    // load empties it first and nothing can store a face meanwhile.
    if (Result<void> reloaded = load_face_vectors(); !reloaded) {
      reload_error = std::move(reloaded.error());
    }
    return {};
  }();
  if (!removed) {
    apply_damage_rule(removed.error());
    return removed;
  }
  if (reload_error) apply_damage_rule(*reload_error);
  return {};
}

}  // namespace lumetra::index
