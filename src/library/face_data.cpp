// The face data that commands remove by hand: one folder's face data, all face data.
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

constexpr const char* kRemoveAllFaceRows =
    "DELETE FROM faces; DELETE FROM face_tracks; DELETE FROM face_dismissals; DELETE FROM people; "
    "UPDATE files SET faces_ver = 0; UPDATE retired_files SET faces_ver = 0;";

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

Result<void> SearchIndex::remove_folder_faces(std::string_view folder_id, bool videos_only) {
  // The job of the folder may still store such faces unless it was told not to.
  const FacesStop needed = videos_only ? FacesStop::kVideos : FacesStop::kAll;
  if (jobs_.current_job_folder() == folder_id && jobs_.faces_stop() < needed) {
    return fail(AppError::Kind::kIndexBusy);
  }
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
    NamedSharedMutex::WriteGuard store_lock(face_mu_);
    face_vectors_.change(files, {}, {});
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
