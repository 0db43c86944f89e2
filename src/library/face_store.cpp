/*
 * Writes the faces of one file to the database and carries over what was decided about the faces
 * they replace. replace_file_faces is the centre: it sets the file's version, reads the old faces,
 * inserts the new tracks and faces, hands persons and rejections on by place or by time, and then
 * deletes the old rows. The other functions add a drawn face, copy a file's faces to another file,
 * turn stored boxes, or create a person. Changes that take several statements share one
 * transaction that commits last, so an error on the way returns before the commit.
 */
#include "library/face_store.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "library/db_vectors.h"
#include "library/search_index.h"
#include "library/store.h"

namespace lumetra::index::people {
namespace {

// The count of changed rows doubles as the test in replace_file_faces of whether the file still
// has a row.
constexpr std::string_view kSetVersionSql = "UPDATE files SET faces_ver = ?2 WHERE id = ?1";
// The first five columns must stay id, x, y, w, h, because face_box_row reads them by position;
// read_video_old_faces takes the rest from positions 5 to 7. The order by id decides which old
// face counts as first in person_to_carry.
constexpr std::string_view kVideoOldFacesSql =
    "SELECT id, x, y, w, h, time_ms, person_id, assigned_by FROM faces WHERE file_id = ?1 "
    "ORDER BY id";
constexpr std::string_view kInsertTrackSql =
    "INSERT INTO face_tracks (file_id, start_ms, end_ms) VALUES (?1, ?2, ?3) RETURNING id";
// The parameter numbers match the bind calls in insert_face one for one. The person is not among
// them: a new face gets one only through carry_person.
constexpr std::string_view kInsertFaceSql =
    "INSERT INTO faces (file_id, time_ms, track_id, x, y, w, h, score, quality, tier, embedding, "
    "manual)\n       VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) RETURNING id";
constexpr std::string_view kCarryPersonSql =
    "UPDATE faces SET person_id = ?2, assigned_by = ?3, grouped = 1 WHERE id = ?1";
// Several old faces can pass their rejections to one new face, so the same person may arrive
// twice; OR IGNORE lets the repeat pass instead of failing the whole replacement.
constexpr std::string_view kCopyRejectionsSql =
    "INSERT OR IGNORE INTO face_rejections (face_id, person_id) SELECT ?2, person_id FROM "
    "face_rejections WHERE face_id = ?1";
constexpr std::string_view kMoveCoverSql =
    "UPDATE people SET cover_face_id = ?2 WHERE cover_face_id = ?1";
constexpr std::string_view kDeleteFaceSql = "DELETE FROM faces WHERE id = ?1";
// The IS NOT NULL test is essential: with a single NULL in the list, NOT IN is never true in SQL,
// and no track would be deleted.
constexpr std::string_view kDeleteOrphanTracksSql =
    "DELETE FROM face_tracks WHERE file_id = ?1 AND id NOT IN (SELECT track_id FROM faces WHERE "
    "file_id = ?1 AND track_id IS NOT NULL)";

constexpr std::string_view kDrawnFacesSql =
    "SELECT id, x, y, w, h FROM faces WHERE file_id = ?1 AND manual = 1 ORDER BY id";
// The box and the person stay as they are; only the measurements change. An id that has gone,
// belongs to another file or is not a drawn face matches no row and changes nothing.
constexpr std::string_view kRedoDrawnFaceSql =
    "UPDATE faces SET score = ?3, quality = ?4, embedding = ?5 WHERE id = ?1 AND file_id = ?2 AND "
    "manual = 1";

constexpr std::string_view kFileDismissalsSql =
    "SELECT rowid, x, y, w, h FROM face_dismissals WHERE file_id = ?1";
constexpr std::string_view kDeleteDismissalSql = "DELETE FROM face_dismissals WHERE rowid = ?1";

constexpr std::string_view kSourceFacesSql = "SELECT id FROM faces WHERE file_id = ?1 ORDER BY id";
// The copy still names the source's track in track_id; copy_file_faces corrects that with
// kRepointTrackSql once the tracks are copied.
constexpr std::string_view kCopyFaceSql =
    "INSERT INTO faces (file_id, time_ms, track_id, x, y, w, h, score, quality, tier, embedding, "
    "person_id, assigned_by, grouped, manual) "
    "SELECT ?2, time_ms, track_id, x, y, w, h, score, quality, tier, embedding, person_id, "
    "assigned_by, grouped, manual FROM faces WHERE id = ?1 RETURNING id";
constexpr std::string_view kSourceTracksSql =
    "SELECT id FROM face_tracks WHERE file_id = ?1 ORDER BY id";
constexpr std::string_view kCopyTrackSql =
    "INSERT INTO face_tracks (file_id, start_ms, end_ms) "
    "SELECT ?2, start_ms, end_ms FROM face_tracks WHERE id = ?1 RETURNING id";
// Limited to the target file (?3), since the source's own faces hold the same track id and must
// keep it.
constexpr std::string_view kRepointTrackSql =
    "UPDATE faces SET track_id = ?2 WHERE file_id = ?3 AND track_id = ?1";
constexpr std::string_view kCopyDismissalsSql =
    "INSERT INTO face_dismissals (file_id, x, y, w, h) "
    "SELECT ?2, x, y, w, h FROM face_dismissals WHERE file_id = ?1";
constexpr std::string_view kCopyFacesVerSql =
    "UPDATE files SET faces_ver = (SELECT faces_ver FROM files WHERE id = ?1) WHERE id = ?2";

// Only a row still unchecked is turned, so that a second call (a scan after a kill) turns nothing.
constexpr std::string_view kTurnFileSql =
    "UPDATE files SET upright = 1, faces_ver = 0, width = CASE WHEN ?2 THEN height ELSE width END, "
    "height = CASE WHEN ?2 THEN width ELSE height END WHERE path = ?1 AND upright = 0 "
    "RETURNING id, hash";

// The boxes a turn moves, table by table: the rows `where` picks (with ?1 bound), each named by
// its `key`, and what else changes on a row turned.
struct TurnedBoxes {
  const char* table;
  const char* key;
  const char* where;
  // Appended directly to the SET list, so it is either empty or begins with a comma.
  const char* also_set;
};
constexpr TurnedBoxes kFaceBoxes{"faces", "id", "file_id = ?1", ""};
// Leaves out the drawn faces, for a turn whose turns_drawn is false.
constexpr TurnedBoxes kFoundBoxes{"faces", "id", "file_id = ?1 AND manual = 0", ""};
constexpr TurnedBoxes kDismissedBoxes{"face_dismissals", "rowid", "file_id = ?1", ""};
// These rows are found by content hash, not by file, so two files with the same hash reach the
// same rows. Setting upright to 2 in the update that turns the box takes the row out of the
// condition, and the second file does not turn it again.
constexpr TurnedBoxes kRescuedBoxes{"rescued_faces", "rowid", "hash = ?1 AND upright = 0",
                                    ", upright = 2"};

constexpr std::string_view kNewPersonSql =
    "INSERT INTO people (name, hidden, created_at) VALUES (?1, ?2, ?3) RETURNING id";
FaceBox box_of(const indexer::FaceRow& row) { return {row.x, row.y, row.w, row.h}; }

// The id a statement ending in RETURNING id gave; its absence is an error.
Result<int64_t> returned_id(db::Statement& statement) {
  if (!LM_TRY(statement.step())) return fail(db::wrong_type_error("insert returned no id"));
  const int64_t id = statement.column_int64(0);
  // The id is read first, as the reset ends the row. The reset is needed because callers bind the
  // same statement again for the next row, which SQLite refuses while it is still stepped.
  statement.reset();
  return id;
}

// The whole list is gathered before it is returned, so copy_file_faces can insert into the table
// the ids came from without a read still open on it.
Result<std::vector<int64_t>> ids_of(db::Database& conn, std::string_view sql, int64_t key) {
  db::Statement st = LM_TRY(conn.prepare(sql));
  LM_TRY(st.bind(1, key));
  std::vector<int64_t> ids;
  while (LM_TRY(st.step())) ids.push_back(st.column_int64(0));
  return ids;
}

// `a` becomes ?1 and `b` becomes ?2. Callers pass the source or old id first; swapped ids would
// still run, but copy the wrong way.
Result<void> run_pair(db::Database& conn, std::string_view sql, int64_t a, int64_t b) {
  const db::Param pair[] = {a, b};
  LM_TRY(db::execute(conn, sql, pair));
  return {};
}

// The one copy of a face's rejections to another face.
Result<void> copy_rejections(db::Database& conn, int64_t from_face, int64_t to_face) {
  return run_pair(conn, kCopyRejectionsSql, from_face, to_face);
}

Result<void> carry_person(db::Database& conn, int64_t face_id, int64_t person_id,
                          const std::optional<std::string>& assigned_by) {
  const db::Param carry[] = {face_id, person_id,
                             assigned_by ? db::Param(*assigned_by) : db::Param(nullptr)};
  LM_TRY(db::execute(conn, kCarryPersonSql, carry));
  return {};
}

Result<int64_t> insert_face(db::Statement& insert, int64_t file_id, const NewFace& face,
                            std::optional<int64_t> track_id, bool manual) {
  const std::string blob = store::encode_vector(store::quantize(face.embedding));
  LM_TRY(insert.bind(1, file_id));
  // The null is bound explicitly because SQLite keeps bindings across a reset: a face without a
  // time would otherwise take the time of the face inserted before it. The track id below needs
  // the same.
  if (face.time_ms) {
    LM_TRY(insert.bind(2, int64_t{*face.time_ms}));
  } else {
    LM_TRY(insert.bind_null(2));
  }
  if (track_id) {
    LM_TRY(insert.bind(3, *track_id));
  } else {
    LM_TRY(insert.bind_null(3));
  }
  LM_TRY(insert.bind(4, double{face.box.x}));
  LM_TRY(insert.bind(5, double{face.box.y}));
  LM_TRY(insert.bind(6, double{face.box.w}));
  LM_TRY(insert.bind(7, double{face.box.h}));
  LM_TRY(insert.bind(8, double{face.score}));
  LM_TRY(insert.bind(9, double{face.quality}));
  // The tier is fixed here and not taken from the caller, so each face inserted through this
  // function is stored under kCompactTier.
  LM_TRY(insert.bind(10, kCompactTier));
  LM_TRY(insert.bind_blob(11, std::string_view(blob)));
  LM_TRY(insert.bind(12, int64_t{manual ? 1 : 0}));
  return returned_id(insert);
}

// By place: every automatic old face passes its person, rejections and covers to the new face in
// its place, and goes.
Result<void> carry_by_place(db::Database& conn, const FileFaces& faces,
                            std::span<const indexer::FaceRow> old_faces,
                            std::span<const int64_t> new_ids) {
  // Built in the order of faces.faces, which is also the order of new_ids, so one matched index
  // serves both lists.
  std::vector<FaceBox> new_boxes;
  for (const NewFace& face : faces.faces) new_boxes.push_back(face.box);
  const std::vector<std::optional<size_t>> matches = match_old_faces(old_faces, new_boxes);
  for (size_t i = 0; i < old_faces.size(); ++i) {
    // An old face with no new face in its place passes nothing on; it is still deleted below, and
    // its person link goes with it.
    if (!matches[i]) continue;
    const indexer::FaceRow& old = old_faces[i];
    const int64_t new_id = new_ids[*matches[i]];
    if (old.person_id) LM_TRY(carry_person(conn, new_id, *old.person_id, old.assigned_by));
    LM_TRY(copy_rejections(conn, old.id, new_id));
    LM_TRY(run_pair(conn, kMoveCoverSql, old.id, new_id));
  }
  // Deleting comes last, because the rejections are copied by selecting the old face's rows, and a
  // cover must point to the new face before the old one disappears.
  for (const indexer::FaceRow& old : old_faces) {
    const db::Param id[] = {old.id};
    LM_TRY(db::execute(conn, kDeleteFaceSql, id));
  }
  return {};
}

struct VideoOldFace {
  int64_t id = 0;
  FaceBox box;
  std::optional<int64_t> time_ms;
  std::optional<int64_t> person_id;
  std::optional<std::string> assigned_by;
};

Result<std::vector<VideoOldFace>> read_video_old_faces(db::Database& conn, int64_t file_id) {
  db::Statement rows = LM_TRY(conn.prepare(kVideoOldFacesSql));
  LM_TRY(rows.bind(1, file_id));
  std::vector<VideoOldFace> out;
  while (LM_TRY(rows.step())) {
    VideoOldFace& face = out.emplace_back();
    auto [id, box] = face_box_row(rows);
    face.id = id;
    face.box = box;
    face.time_ms = rows.column_optional_int64(5);
    face.person_id = rows.column_optional_int64(6);
    face.assigned_by = rows.column_optional_text(7);
  }
  return out;
}

// One and the same face of the track must be near in time and overlap enough; a near face
// elsewhere and an overlapping face at another time do not add up to a match. Both limits are
// inclusive. An old face without a time never matches, while a new face without one counts as
// being at 0 ms.
bool matches_in_time(const VideoOldFace& old, std::span<const NewFace* const> track_faces) {
  if (!old.time_ms) return false;
  for (const NewFace* face : track_faces) {
    const int64_t at = face->time_ms ? int64_t{*face->time_ms} : 0;
    if (std::llabs(at - *old.time_ms) > int64_t{kCarryOverMaxMs}) continue;
    if (face_box_overlap(old.box, face->box) >= kCarryOverMinOverlap) return true;
  }
  return false;
}

// The old face whose person the track takes: the first one the user assigned, else the first
// with any person.
const VideoOldFace* person_to_carry(std::span<const VideoOldFace* const> matching) {
  // A choice made by the user outranks order. If the matching faces are, by id, one with person 3
  // not assigned by the user and one with person 5 assigned by the user, the track takes 5.
  // Without the second it takes 3, and with no person at all the result is null.
  for (const VideoOldFace* old : matching) {
    if (old->person_id && old->assigned_by == "user") return old;
  }
  for (const VideoOldFace* old : matching) {
    if (old->person_id) return old;
  }
  return nullptr;
}

// By time: each track takes over from the old faces it matches; then every old face and every
// track left without faces goes.
Result<void> carry_by_time(db::Database& conn, const FileFaces& faces,
                           std::span<const VideoOldFace> old_faces,
                           std::span<const int64_t> new_ids) {
  // Tracks are handled independently, and no old face is marked as taken: one old face may match
  // several tracks and pass its person to each. This differs from carry_by_place, where a new face
  // serves one old face at most.
  for (size_t t = 0; t < faces.tracks.size(); ++t) {
    std::vector<const NewFace*> track_faces;
    std::vector<int64_t> track_ids;
    for (size_t i = 0; i < faces.faces.size(); ++i) {
      // A face without a track compares unequal to every index, so it joins no track and takes
      // nothing over.
      if (faces.faces[i].track != t) continue;
      track_faces.push_back(&faces.faces[i]);
      track_ids.push_back(new_ids[i]);
    }
    std::vector<const VideoOldFace*> matching;
    for (const VideoOldFace& old : old_faces) {
      if (matches_in_time(old, track_faces)) matching.push_back(&old);
    }
    if (const VideoOldFace* carried = person_to_carry(matching)) {
      // The person goes to every face of the track, not only to those that matched: one old face
      // near a single moment is enough to name the whole track.
      for (const int64_t id : track_ids) {
        LM_TRY(carry_person(conn, id, *carried->person_id, carried->assigned_by));
      }
    }
    // Each new face collects the rejections of all matching old faces, whichever of them supplied
    // the person. With three new faces and two matching old ones, the copy runs six times.
    for (const int64_t id : track_ids) {
      for (const VideoOldFace* old : matching) LM_TRY(copy_rejections(conn, old->id, id));
    }
  }
  // Only after the last track, since a later track may still match an old face and needs its
  // rejections.
  for (const VideoOldFace& old : old_faces) {
    const db::Param id[] = {old.id};
    LM_TRY(db::execute(conn, kDeleteFaceSql, id));
  }
  const db::Param file[] = {faces.file_id};
  // Must follow the deletes: the old tracks lose their faces only there. A new track that has
  // faces is kept.
  LM_TRY(db::execute(conn, kDeleteOrphanTracksSql, file));
  return {};
}

tl::unexpected<AppError> no_person_id() {
  return fail(AppError::database(DbError{DbError::Kind::kNoRow, 0, 0, "no id for the new person"}));
}

// Every box of `boxes_of` picked with `pick` bound to ?1, turned and written back. All are read
// before the first is written.
template <typename Pick>
Result<void> turn_boxes(db::Database& conn, const TurnedBoxes& boxes_of, const Pick& pick,
                        const UprightTurn& turn) {
  // Table and column names cannot be bound as parameters, so they are joined into the SQL; they
  // come from the constants above, while the id or hash is bound.
  const std::string table = boxes_of.table;
  const std::string key = boxes_of.key;
  std::vector<std::pair<int64_t, FaceBox>> boxes;
  {
    db::Statement rows = LM_TRY(
        conn.prepare("SELECT " + key + ", x, y, w, h FROM " + table + " WHERE " + boxes_of.where));
    LM_TRY(rows.bind(1, pick));
    while (LM_TRY(rows.step())) boxes.push_back(face_box_row(rows));
  }
  db::Statement write =
      LM_TRY(conn.prepare("UPDATE " + table + " SET x = ?2, y = ?3, w = ?4, h = ?5" +
                          boxes_of.also_set + " WHERE " + key + " = ?1"));
  for (const auto& [id, box] : boxes) {
    const FaceBox turned = turn.box(box);
    LM_TRY(write.bind(1, id));
    // A float widens to double exactly, so face_box_row later reads back the same float values and
    // storing adds no rounding.
    LM_TRY(write.bind(2, double{turned.x}));
    LM_TRY(write.bind(3, double{turned.y}));
    LM_TRY(write.bind(4, double{turned.w}));
    LM_TRY(write.bind(5, double{turned.h}));
    LM_TRY(write.run());
  }
  return {};
}

}  // namespace

// The ids come back in the order of faces.faces. No value means that the file has no row any more;
// an empty list means that it was stored with no new faces.
Result<std::optional<std::vector<int64_t>>> replace_file_faces(db::Database& conn,
                                                               const FileFaces& faces) {
  using Stored = std::optional<std::vector<int64_t>>;
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  const db::Param version[] = {faces.file_id, faces.faces_ver};
  // Done before any insert, so a file deleted in the meantime ends the call with nothing written
  // for it.
  if (LM_TRY(db::execute(conn, kSetVersionSql, version)) == 0) return Stored();

  // Read before the new faces go in, so that they are never taken for old ones.
  std::vector<indexer::FaceRow> place_old;
  std::vector<VideoOldFace> time_old;
  if (faces.carry == CarryBy::kPlace) {
    db::Statement rows = LM_TRY(conn.prepare(indexer::kFacesOfFileSql));
    LM_TRY(rows.bind(1, faces.file_id));
    place_old = LM_TRY(indexer::load_faces_of_file(rows));
  } else {
    time_old = LM_TRY(read_video_old_faces(conn, faces.file_id));
  }

  // Tracks go in before faces because a face row stores the database id of its track, which is
  // known only after the insert.
  std::vector<int64_t> track_ids;
  {
    db::Statement insert_track = LM_TRY(conn.prepare(kInsertTrackSql));
    for (const NewTrack& track : faces.tracks) {
      LM_TRY(insert_track.bind(1, faces.file_id));
      LM_TRY(insert_track.bind(2, int64_t{track.start_ms}));
      LM_TRY(insert_track.bind(3, int64_t{track.end_ms}));
      track_ids.push_back(LM_TRY(returned_id(insert_track)));
    }
  }
  std::vector<int64_t> ids;
  {
    db::Statement insert = LM_TRY(conn.prepare(kInsertFaceSql));
    for (const NewFace& face : faces.faces) {
      std::optional<int64_t> track_id;
      // face.track is an index into faces.tracks, not a row id. With track_ids {41, 42}, index 1
      // stores 42; a missing index or 2 stores a null track.
      if (face.track && *face.track < track_ids.size()) track_id = track_ids[*face.track];
      ids.push_back(LM_TRY(insert_face(insert, faces.file_id, face, track_id, false)));
    }
  }
  // Runs after the inserts because persons and rejections are attached to the new row ids, which
  // must line up with faces.faces.
  if (faces.carry == CarryBy::kPlace) {
    LM_TRY(carry_by_place(conn, faces, place_old, ids));
  } else {
    LM_TRY(carry_by_time(conn, faces, time_old, ids));
  }
  if (!faces.drawn.empty()) {
    db::Statement redo = LM_TRY(conn.prepare(kRedoDrawnFaceSql));
    for (const auto& [id, drawn] : faces.drawn) {
      LM_TRY(redo.bind(1, id));
      LM_TRY(redo.bind(2, faces.file_id));
      LM_TRY(redo.bind(3, double{drawn.score}));
      LM_TRY(redo.bind(4, double{drawn.quality}));
      const std::string blob = store::encode_vector(store::quantize(drawn.embedding));
      LM_TRY(redo.bind_blob(5, std::string_view(blob)));
      LM_TRY(redo.run());
    }
  }
  LM_TRY(tx.commit());
  return Stored(std::move(ids));
}

// Flattens the tracks into one face list in which each face remembers its track's index. The faces
// stay in track order, and ids_by_track relies on this when it splits the returned ids again.
FileFaces video_file_faces(int64_t file_id, int64_t faces_ver,
                           std::span<const VideoTrackRecord> tracks) {
  FileFaces out{file_id, faces_ver, CarryBy::kTime, {}, {}, {}};
  for (size_t t = 0; t < tracks.size(); ++t) {
    out.tracks.push_back({tracks[t].start_ms, tracks[t].end_ms});
    for (const VideoFaceRecord& face : tracks[t].faces) {
      out.faces.push_back(NewFace{{face.x, face.y, face.w, face.h},
                                  face.score,
                                  face.quality,
                                  face.embedding,
                                  face.time_ms,
                                  t});
    }
  }
  return out;
}

// Undoes the flattening of video_file_faces. Tracks with 2, 0 and 1 faces and ids {10, 11, 12}
// give {10, 11}, {} and {12}. If there are fewer ids than faces, the later lists come out shorter
// or empty, but there is still one list per track.
std::vector<std::vector<int64_t>> ids_by_track(std::span<const VideoTrackRecord> tracks,
                                               std::span<const int64_t> ids) {
  std::vector<std::vector<int64_t>> out;
  size_t next = 0;
  for (const VideoTrackRecord& track : tracks) {
    std::vector<int64_t>& of_track = out.emplace_back();
    for (size_t i = 0; i < track.faces.size() && next < ids.size(); ++i) {
      of_track.push_back(ids[next++]);
    }
  }
  return out;
}

// Greedy, in the order of the old faces: each takes the best free new face and blocks it for the
// rest. With overlaps that all reach the limit, an old face at 0.7 with new 0 and 0.9 with new 1
// takes new 1; a following old face at 0.95 with new 1 finds it taken and must settle for another
// or none. Reordering the input can therefore change who inherits a person.
std::vector<std::optional<size_t>> match_old_faces(std::span<const indexer::FaceRow> old_faces,
                                                   std::span<const FaceBox> new_faces) {
  std::vector<std::optional<size_t>> matches(old_faces.size());
  std::vector<bool> taken(new_faces.size(), false);
  for (size_t o = 0; o < old_faces.size(); ++o) {
    std::optional<size_t> best;
    float best_overlap = 0;
    for (size_t n = 0; n < new_faces.size(); ++n) {
      if (taken[n]) continue;
      const float overlap = face_box_overlap(box_of(old_faces[o]), new_faces[n]);
      if (overlap < kSamePlaceOverlap) continue;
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

// A row that box_row refuses fails the whole call, so the caller never works with a partial list
// of boxes.
Result<std::vector<indexer::BoxRow>> blocked_boxes(db::Database& conn, int64_t file_id) {
  db::Statement rows = LM_TRY(conn.prepare(indexer::kBlockedBoxesSql));
  LM_TRY(rows.bind(1, file_id));
  std::vector<indexer::BoxRow> out;
  while (LM_TRY(rows.step())) out.push_back(LM_TRY(indexer::box_row(rows)));
  return out;
}

Result<std::vector<std::pair<int64_t, FaceBox>>> drawn_faces(db::Database& conn, int64_t file_id) {
  db::Statement rows = LM_TRY(conn.prepare(kDrawnFacesSql));
  LM_TRY(rows.bind(1, file_id));
  std::vector<std::pair<int64_t, FaceBox>> out;
  while (LM_TRY(rows.step())) out.push_back(face_box_row(rows));
  return out;
}

Result<int64_t> insert_manual_face(db::Database& conn, int64_t file_id, const ManualFace& face) {
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  int64_t id = 0;
  {
    db::Statement insert = LM_TRY(conn.prepare(kInsertFaceSql));
    // A drawn face has neither a time nor a track, so both columns become null.
    const NewFace drawn{face.box, face.score, face.quality, face.embedding, {}, {}};
    id = LM_TRY(insert_face(insert, file_id, drawn, std::nullopt, true));
  }
  // Dismissals overlapping the drawn face are removed, so that one place is not both dismissed and
  // drawn. Their rowids are gathered first and deleted once the reading statement is closed, so
  // the table does not change under the read.
  std::vector<int64_t> same_place;
  {
    db::Statement rows = LM_TRY(conn.prepare(kFileDismissalsSql));
    LM_TRY(rows.bind(1, file_id));
    while (LM_TRY(rows.step())) {
      const auto [rowid, dismissed] = face_box_row(rows);
      if (face_box_overlap(dismissed, face.box) >= kSamePlaceOverlap) same_place.push_back(rowid);
    }
  }
  for (int64_t rowid : same_place) {
    const db::Param row[] = {rowid};
    LM_TRY(db::execute(conn, kDeleteDismissalSql, row));
  }
  LM_TRY(tx.commit());
  return id;
}

// All the files are reset in one transaction. An id without a row changes nothing and is not an
// error, and an empty list simply commits.
Result<void> clear_faces_version(db::Database& conn, std::span<const int64_t> file_ids) {
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  for (int64_t id : file_ids) {
    const db::Param values[] = {id, int64_t{0}};
    LM_TRY(db::execute(conn, kSetVersionSql, values));
  }
  return tx.commit();
}

// The pairs give source face and copy, in ascending order of the source id. The target's existing
// faces are not removed, and the copies keep their person and their manual mark.
Result<std::vector<std::pair<int64_t, int64_t>>> copy_file_faces(db::Database& conn, int64_t source,
                                                                 int64_t target) {
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  std::vector<std::pair<int64_t, int64_t>> pairs;
  {
    db::Statement copy = LM_TRY(conn.prepare(kCopyFaceSql));
    for (int64_t face : LM_TRY(ids_of(conn, kSourceFacesSql, source))) {
      LM_TRY(copy.bind(1, face));
      LM_TRY(copy.bind(2, target));
      // The copy selects from the source row, so no returned row means that there was nothing to
      // copy, and the id is passed over.
      if (!LM_TRY(copy.step())) continue;
      const int64_t copied = copy.column_int64(0);
      copy.reset();
      LM_TRY(copy_rejections(conn, face, copied));
      pairs.emplace_back(face, copied);
    }
  }
  {
    // Follows the faces, because the repointing works on the copies. If source track 5 is copied
    // as 9, the target's faces that still say 5 are set to 9, while the source's faces keep 5.
    db::Statement copy = LM_TRY(conn.prepare(kCopyTrackSql));
    for (int64_t track : LM_TRY(ids_of(conn, kSourceTracksSql, source))) {
      LM_TRY(copy.bind(1, track));
      LM_TRY(copy.bind(2, target));
      if (!LM_TRY(copy.step())) continue;
      const int64_t copied = copy.column_int64(0);
      copy.reset();
      const db::Param repoint[] = {track, copied, target};
      LM_TRY(db::execute(conn, kRepointTrackSql, repoint));
    }
  }
  LM_TRY(run_pair(conn, kCopyDismissalsSql, source, target));
  LM_TRY(run_pair(conn, kCopyFacesVerSql, source, target));
  LM_TRY(tx.commit());
  return pairs;
}

Result<bool> turn_file_upright(db::Database& conn, std::string_view path, const UprightTurn& turn) {
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  int64_t file_id = 0;
  std::optional<std::string> hash;
  {
    // Both CASE expressions read the values from before the update, so the sides swap without a
    // temporary: 4000 × 3000 becomes 3000 × 4000.
    db::Statement row = LM_TRY(conn.prepare(kTurnFileSql));
    LM_TRY(row.bind(1, path));
    LM_TRY(row.bind(2, int64_t{turn.swaps_sides ? 1 : 0}));
    // No row means an unknown path or a file already checked. Returning before any box is touched
    // matters, as turning the boxes a second time would move them to the wrong place.
    if (!LM_TRY(row.step())) return false;
    file_id = row.column_int64(0);
    hash = row.column_optional_text(1);
    row.reset();
  }
  LM_TRY(turn_boxes(conn, turn.turns_drawn ? kFaceBoxes : kFoundBoxes, file_id, turn));
  LM_TRY(turn_boxes(conn, kDismissedBoxes, file_id, turn));
  // Rescued faces are found by hash alone, so a file without one has none to turn.
  if (hash) LM_TRY(turn_boxes(conn, kRescuedBoxes, std::string_view(*hash), turn));
  LM_TRY(tx.commit());
  return true;
}

// Without a name the column is null; an empty name is stored as given and is not the same thing. A
// single statement does the work, so no transaction is opened here.
Result<int64_t> create_person(db::Database& conn, std::optional<std::string_view> name, bool hidden,
                              int64_t now_ms) {
  db::Statement st = LM_TRY(conn.prepare(kNewPersonSql));
  if (name) {
    LM_TRY(st.bind(1, *name));
  } else {
    LM_TRY(st.bind_null(1));
  }
  LM_TRY(st.bind(2, int64_t{hidden ? 1 : 0}));
  LM_TRY(st.bind(3, now_ms));
  if (!LM_TRY(st.step())) return no_person_id();
  return st.column_int64(0);
}

}  // namespace lumetra::index::people
