/*
 * Replaces the stored face tracks of one video with those of a new scan while keeping earlier
 * decisions about people. SearchIndex hands the work to store_tracks, which does it all in one
 * transaction: it stamps the file's row, reads the old faces, inserts the new tracks and faces,
 * and deletes the old faces last. In between, each new track is compared with the old faces by
 * time and overlap, and takes a person and the rejections from those that match. The result is the
 * new face ids, or an empty optional when the file has no row.
 */
#include "library/video_faces.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "library/face_box.h"
#include "library/search_index.h"
#include "library/store.h"

namespace lumetra::index {

namespace {

constexpr std::string_view kUpdateVersionSql = "UPDATE files SET faces_ver = ?2 WHERE id = ?1";
// The column order is fixed by read_old_faces, which reads time_ms, person_id and assigned_by by
// index 5, 6 and 7. The order by id settles which face counts as first in person_to_carry.
constexpr std::string_view kOldFacesSql =
    "SELECT id, x, y, w, h, time_ms, person_id, assigned_by FROM faces WHERE file_id = ?1 "
    "ORDER BY id";
constexpr std::string_view kInsertTrackSql =
    "INSERT INTO face_tracks (file_id, start_ms, end_ms) VALUES (?1, ?2, ?3) RETURNING id";
constexpr std::string_view kInsertFaceSql =
    "INSERT INTO faces (file_id, time_ms, track_id, x, y, w, h, score, quality, tier, embedding)\n"
    "       VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) RETURNING id";
constexpr std::string_view kCarryPersonSql =
    "UPDATE faces SET person_id = ?2, assigned_by = ?3, grouped = 1 WHERE id = ?1";
// Several old faces matching one track may have rejected the same person; OR IGNORE skips a row
// that would break a uniqueness constraint instead of failing the transaction.
constexpr std::string_view kCopyRejectionsSql =
    "INSERT OR IGNORE INTO face_rejections (face_id, person_id) SELECT ?2, person_id FROM "
    "face_rejections WHERE face_id = ?1";
constexpr std::string_view kDeleteFaceSql = "DELETE FROM faces WHERE id = ?1";
// In SQL, NOT IN over a list containing NULL is never true, so without the IS NOT NULL test a
// single face without a track would keep every orphan track in place.
constexpr std::string_view kDeleteOrphanTracksSql =
    "DELETE FROM face_tracks WHERE file_id = ?1 AND id NOT IN (SELECT track_id FROM faces WHERE "
    "file_id = ?1 AND track_id IS NOT NULL)";

struct OldFace {
  int64_t id = 0;
  FaceBox box;
  std::optional<int64_t> time_ms;
  std::optional<int64_t> person_id;
  std::optional<std::string> assigned_by;
};

Result<std::vector<OldFace>> read_old_faces(db::Database& conn, int64_t file_id) {
  db::Statement rows = LM_TRY(conn.prepare(kOldFacesSql));
  LM_TRY(rows.bind(1, file_id));
  std::vector<OldFace> out;
  while (LM_TRY(rows.step())) {
    OldFace& face = out.emplace_back();
    auto [id, box] = people::face_box_row(rows);
    face.id = id;
    face.box = box;
    if (!rows.is_null(5)) face.time_ms = rows.column_int64(5);
    if (!rows.is_null(6)) face.person_id = rows.column_int64(6);
    face.assigned_by = rows.column_optional_text(7);
  }
  return out;
}

// One close face is enough. A face without a time matches no track. With the limit of 1500 ms, an
// old face at 4000 can match a track face at 5500 but not one at 5501; the subtraction is done in
// int64_t because unsigned times would wrap when the old face is the later one.
bool matches(const OldFace& old, const VideoTrackRecord& track) {
  if (!old.time_ms) return false;
  for (const VideoFaceRecord& face : track.faces) {
    if (std::llabs(int64_t{face.time_ms} - *old.time_ms) > int64_t{kCarryOverMaxMs}) continue;
    if (face_box_overlap(old.box, FaceBox{face.x, face.y, face.w, face.h}) >=
        kCarryOverMinOverlap) {
      return true;
    }
  }
  return false;
}

// The old face whose person the track takes: the first one the user assigned, else the first
// with any person.
const OldFace* person_to_carry(const std::vector<const OldFace*>& matching) {
  for (const OldFace* old : matching) {
    if (old->person_id && old->assigned_by == "user") return old;
  }
  for (const OldFace* old : matching) {
    if (old->person_id) return old;
  }
  return nullptr;
}

// The id a statement ending in RETURNING id gave; its absence is an error.
Result<int64_t> returned_id(db::Statement& statement) {
  if (!LM_TRY(statement.step())) {
    return fail(db::wrong_type_error("insert returned no id"));
  }
  const int64_t id = statement.column_int64(0);
  // The callers run the same insert again in a loop, so the statement is reset once the id has
  // been read from its row.
  statement.reset();
  return id;
}

using StoredIds = std::optional<std::vector<std::vector<int64_t>>>;

Result<StoredIds> store_tracks(db::Database& conn, int64_t file_id, int64_t faces_ver,
                               std::span<const VideoTrackRecord> tracks) {
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  {
    db::Statement update = LM_TRY(conn.prepare(kUpdateVersionSql));
    LM_TRY(update.bind(1, file_id));
    LM_TRY(update.bind(2, faces_ver));
    LM_TRY(update.run());
    // SQLite counts the rows an UPDATE matches even if the value stays the same, so storing the
    // same faces_ver again still gives 1; 0 means that no file has this id.
    if (conn.changes() == 0) return StoredIds{};  // the transaction rolls back
  }
  // Read before any insert, so the list holds earlier faces only and the deletion at the end can't
  // touch the new ones.
  const std::vector<OldFace> old_faces = LM_TRY(read_old_faces(conn, file_id));

  db::Statement insert_track = LM_TRY(conn.prepare(kInsertTrackSql));
  db::Statement insert_face = LM_TRY(conn.prepare(kInsertFaceSql));
  db::Statement carry_person = LM_TRY(conn.prepare(kCarryPersonSql));
  db::Statement copy_rejections = LM_TRY(conn.prepare(kCopyRejectionsSql));

  std::vector<std::vector<int64_t>> ids;
  ids.reserve(tracks.size());
  for (const VideoTrackRecord& track : tracks) {
    LM_TRY(insert_track.bind(1, file_id));
    LM_TRY(insert_track.bind(2, int64_t{track.start_ms}));
    LM_TRY(insert_track.bind(3, int64_t{track.end_ms}));
    const int64_t track_id = LM_TRY(returned_id(insert_track));

    // The ids follow the input order: ids[i][j] belongs to tracks[i].faces[j], and a track without
    // faces still gets an empty entry.
    std::vector<int64_t>& face_ids = ids.emplace_back();
    for (const VideoFaceRecord& face : track.faces) {
      const std::string blob = store::encode_vector(store::quantize(face.embedding));
      LM_TRY(insert_face.bind(1, file_id));
      LM_TRY(insert_face.bind(2, int64_t{face.time_ms}));
      LM_TRY(insert_face.bind(3, track_id));
      LM_TRY(insert_face.bind(4, double{face.x}));
      LM_TRY(insert_face.bind(5, double{face.y}));
      LM_TRY(insert_face.bind(6, double{face.w}));
      LM_TRY(insert_face.bind(7, double{face.h}));
      LM_TRY(insert_face.bind(8, double{face.score}));
      LM_TRY(insert_face.bind(9, double{face.quality}));
      LM_TRY(insert_face.bind(10, kCompactTier));
      LM_TRY(insert_face.bind_blob(11, std::string_view(blob)));
      face_ids.push_back(LM_TRY(returned_id(insert_face)));
    }

    // These pointers lead into old_faces, which is const and so doesn't reallocate. One old face
    // may match several tracks, and each of them then takes its decisions.
    std::vector<const OldFace*> matching;
    for (const OldFace& old : old_faces) {
      if (matches(old, track)) matching.push_back(&old);
    }
    if (const OldFace* carried = person_to_carry(matching)) {
      // The person goes to every face of the track, not just to those near the old face.
      for (const int64_t id : face_ids) {
        LM_TRY(carry_person.bind(1, id));
        LM_TRY(carry_person.bind(2, *carried->person_id));
        if (carried->assigned_by) {
          LM_TRY(carry_person.bind(3, std::string_view(*carried->assigned_by)));
        } else {
          // The statement is shared by all tracks and SQLite keeps bindings across a reset, so the
          // null is bound explicitly rather than leaving an earlier track's value.
          LM_TRY(carry_person.bind_null(3));
        }
        LM_TRY(carry_person.run());
      }
    }
    for (const int64_t id : face_ids) {
      for (const OldFace* old : matching) {
        LM_TRY(copy_rejections.bind(1, old->id));
        LM_TRY(copy_rejections.bind(2, id));
        LM_TRY(copy_rejections.run());
      }
    }
  }

  // Deletion waits until every track is done, since the copies above look up rejections under the
  // old face ids. Old faces that matched nothing go too.
  db::Statement delete_face = LM_TRY(conn.prepare(kDeleteFaceSql));
  for (const OldFace& old : old_faces) {
    LM_TRY(delete_face.bind(1, old.id));
    LM_TRY(delete_face.run());
  }
  {
    // Runs after the deletions, which are what empties the old tracks; a new track stored without
    // faces is removed as well.
    db::Statement orphans = LM_TRY(conn.prepare(kDeleteOrphanTracksSql));
    LM_TRY(orphans.bind(1, file_id));
    LM_TRY(orphans.run());
  }
  LM_TRY(tx.commit());
  return StoredIds(std::move(ids));
}

}  // namespace

Result<std::optional<std::vector<std::vector<int64_t>>>> SearchIndex::store_video_faces(
    int64_t file_id, int64_t faces_ver, std::span<const VideoTrackRecord> tracks) {
  return on_library(
      [&](db::Database& conn) { return store_tracks(conn, file_id, faces_ver, tracks); });
}

}  // namespace lumetra::index
