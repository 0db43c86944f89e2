/*
 * Runs three separate COUNT(*) queries on one connection and gathers their answers in one struct.
 * The first prepare, bind or step that fails ends the call with its error, so partly filled counts
 * are not returned.
 */
#include "library/db_face_counts.h"

#include <string>

#include "library/db_faces.h"

namespace lumetra::index::db {
namespace {

// The one number a COUNT(*) statement answers.
Result<int64_t> count_of(Statement& query) {
  if (!LM_TRY(query.step())) return fail(AppError(AppError::Kind::kDatabase));
  return query.column_int64(0);
}

}  // namespace

Result<FaceCounts> face_counts(Database& conn, std::string_view tier,
                               std::span<const int64_t> video_versions) {
  FaceCounts counts;
  Statement faces =
      LM_TRY(conn.prepare("SELECT COUNT(*) FROM faces WHERE file_id IS NOT NULL AND tier = ?1"));
  LM_TRY(faces.bind(1, tier));
  counts.faces = LM_TRY(count_of(faces));

  Statement photos = LM_TRY(conn.prepare("SELECT COUNT(*) FROM files WHERE faces_ver = ?1"));
  LM_TRY(photos.bind(1, indexer::kPhotoFacesVersion));
  counts.photos = LM_TRY(count_of(photos));

  // The text gets one placeholder per version and the second loop binds them in the same order:
  // two versions give "IN (?, ?)". An empty span gives "IN ()", which SQLite accepts and which
  // matches no row.
  std::string sql = "SELECT COUNT(*) FROM files WHERE kind = 'video' AND faces_ver IN (";
  for (size_t i = 0; i < video_versions.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  Statement videos = LM_TRY(conn.prepare(sql));
  for (size_t i = 0; i < video_versions.size(); ++i) {
    LM_TRY(videos.bind(static_cast<int>(i) + 1, video_versions[i]));
  }
  counts.videos = LM_TRY(count_of(videos));
  return counts;
}

}  // namespace lumetra::index::db
