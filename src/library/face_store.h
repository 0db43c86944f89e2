// Where the faces a faces pass finds are written: a file's faces replaced while the decisions on
// the faces found before carry over (by place for a photo, by time and place for a video's
// tracks), a face the user drew, files sent back to the faces passes, the faces of a reused file
// copied, the boxes of a photo found turned put into its upright frame, and a new person. Faces
// and people are also written by the user's edits (db_people.h), a grouping run
// (grouping_steps.h), a file retired, reused or moved (db_files.h), the removal of faces
// (SearchIndex::remove_folder_faces, remove_all_face_rows) and the reference faces
// (person_refs.h).
//
// Thread contract: every function runs on the library connection the caller holds under "index
// lock" and returns AppError::Database, leaving the damage rule to the caller; match_old_faces
// and video_file_faces are pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "library/db.h"
#include "library/db_faces.h"
#include "library/face_box.h"
#include "library/video_faces.h"

namespace lumetra::index::people {

// Two face boxes overlapping at least this much (intersection over union) are the same place: a
// found face there is blocked by a dismissed or drawn box, an old face passes its decisions to a
// new one, a rescued name goes to a face found again, a drawn face forgets a dismissal, a
// rectangle drawn over a stored face is that face drawn again.
inline constexpr float kSamePlaceOverlap = 0.5f;

// A face to store, made with the compact tier; a video's face says when it was seen and which of
// the call's tracks it belongs to.
struct NewFace {
  FaceBox box;  // fractions of the picture
  float score = 0;
  float quality = 0;
  std::vector<float> embedding;
  std::optional<uint32_t> time_ms;
  std::optional<size_t> track;  // index into FileFaces::tracks
};

// A video's track as it is stored.
struct NewTrack {
  uint32_t start_ms = 0;
  uint32_t end_ms = 0;
};

// How the decisions on a file's old faces go over to its new ones.
enum class CarryBy : uint8_t {
  // A photo: each automatic old face to the new face in its place (match_old_faces), taking its
  // person, its rejections and the covers on it; drawn faces stay.
  kPlace,
  // A video: each track from the old faces it matches (a face of the track within
  // kCarryOverMaxMs of one and overlapping it at least kCarryOverMinOverlap); the person of the
  // first match assigned by "user", else of the first match with a person, goes to all its faces
  // (grouped), every match's rejections to each of them. Every old face and every track left
  // without faces goes.
  kTime,
};

// A face the user drew, analysed.
struct ManualFace {
  FaceBox box;  // fractions of the picture, inside it
  float score = 0;
  float quality = 0;
  std::vector<float> embedding;
};

// A file's faces after a scan.
struct FileFaces {
  int64_t file_id = 0;
  int64_t faces_ver = 0;  // recorded on the file
  CarryBy carry = CarryBy::kPlace;
  std::vector<NewTrack> tracks;
  std::vector<NewFace> faces;
  // A photo's drawn faces analysed again, by id: their score, quality and embedding are
  // replaced; their box, person and decisions stay.
  std::vector<std::pair<int64_t, ManualFace>> drawn;
};

// In one transaction: records `faces_ver`, inserts the tracks and then the faces in their order,
// carries the decisions over as `carry` says, deletes the old faces (gone crops are recorded
// for purge_gone_face_crops) and updates the drawn faces still there. Returns the new face ids in
// the order of `faces`, or nothing, changing nothing, when the file's row is gone. The face store
// is not touched.
Result<std::optional<std::vector<int64_t>>> replace_file_faces(db::Database& conn,
                                                               const FileFaces& faces);

// A video's tracks as replace_file_faces takes them (carried by time), and the ids it returned
// split per track.
FileFaces video_file_faces(int64_t file_id, int64_t faces_ver,
                           std::span<const VideoTrackRecord> tracks);
std::vector<std::vector<int64_t>> ids_by_track(std::span<const VideoTrackRecord> tracks,
                                               std::span<const int64_t> ids);

// For each old face, in order, the index of the new face that takes its decisions over: of the
// new faces not taken by an earlier old face and overlapping it at least kSamePlaceOverlap, the
// one overlapping most, and of equals the one inserted last. None when no new face qualifies.
std::vector<std::optional<size_t>> match_old_faces(std::span<const indexer::FaceRow> old_faces,
                                                   std::span<const FaceBox> new_faces);

// The drawn and dismissed boxes of a file: where no found face is stored.
Result<std::vector<indexer::BoxRow>> blocked_boxes(db::Database& conn, int64_t file_id);

// The faces the user drew on the file, by id in id order, with their boxes.
Result<std::vector<std::pair<int64_t, FaceBox>>> drawn_faces(db::Database& conn, int64_t file_id);

// Stores a face the user drew on the file as a manual face of the compact tier, and forgets in
// the same transaction every dismissed box of the file at the same place. Returns the new face's
// id; on an error nothing is stored.
Result<int64_t> insert_manual_face(db::Database& conn, int64_t file_id, const ManualFace& face);

// Sends the files back to the faces passes: clears their faces_ver, in one transaction. Their
// faces, the decisions on them and their crops stay until a pass replaces them.
Result<void> clear_faces_version(db::Database& conn, std::span<const int64_t> file_ids);

// Duplicates the faces (with their rejections), face tracks and dismissed boxes of file `source`
// for file `target` and copies its `faces_ver`, in one transaction. Returns the (source face, new
// face) id pairs in source id order.
Result<std::vector<std::pair<int64_t, int64_t>>> copy_file_faces(db::Database& conn, int64_t source,
                                                                 int64_t target);

// How a photo's boxes go from the frame its pixels are stored in to the frame it is seen in:
// where a box of the stored picture lands in the upright one (fractions of each), and whether
// the picture's width and height swap.
struct UprightTurn {
  std::function<FaceBox(const FaceBox&)> box;
  bool swaps_sides = false;
  // Whether the faces the user drew are in the stored frame too: the viewer drew a JPEG upright
  // even then, so the faces drawn on it are upright already.
  bool turns_drawn = true;
};

// A photo indexed from its stored pixels and found turned, made ready for its redo in one
// transaction, when its row at `path` is still unchecked (db::UprightState): its found faces, its
// drawn ones when `turn` says so, its dismissed boxes and the rescued names of its fingerprint that
// are not upright yet go into the upright frame, its width and height swap as `turn` says, its
// faces_ver goes back to 0 (the faces pass looks at it again and carries each decision over to the
// face it finds at the same place) and the row awaits its redo. Returns whether the row was turned;
// false, changing nothing, when no unchecked row has that path, so that no box is ever turned
// twice.
Result<bool> turn_file_upright(db::Database& conn, std::string_view path, const UprightTurn& turn);

// Inserts a person created at `now_ms`, with a name or without; its id.
Result<int64_t> create_person(db::Database& conn, std::optional<std::string_view> name, bool hidden,
                              int64_t now_ms);

}  // namespace lumetra::index::people
