// The statements the faces passes run on the library connection: one-off statements with
// parameters, an existence test, (id, path) row readers, the face and box rows of a file, the
// videos a video faces pass still has to look at and what the crop repair reads of faces.
//
// Thread contract: as db.h; every function here runs on a connection or statement the caller
// holds under "index lock". Errors are AppError::Database; the caller applies the damage rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "library/db.h"
#include "library/face_box.h"

namespace lumetra::index {

namespace db {

// A parameter of execute: NULL, an integer, a real or a text.
using Param = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Runs one statement with `params` bound to ?1, ?2 ... and returns the number of rows it
// changed. Errors: AppError::Database, also (kind kWrongType) when the statement returns a row.
Result<int> execute(Database& conn, std::string_view sql, std::span<const Param> params = {});

// Whether `statement`, with `text` bound to ?1, returns at least one row. The statement is
// reset first, so it can be reused.
Result<bool> exists_text(Statement& statement, std::string_view text);

// A files row as the faces passes read it.
struct IdPath {
  int64_t id = 0;
  std::string path;

  bool operator==(const IdPath&) const = default;
};

// The next (id, path) row of a running query over those two columns, or nothing at its end. A
// failed step also gives nothing and puts its error in `*error`, so a loop over the rows ends.
std::optional<IdPath> next_id_path(Statement& rows, std::optional<AppError>* error);

// The videos of `folder_id` that did not fail and whose faces_ver is none of `satisfied`, in id
// order.
Result<std::vector<IdPath>> videos_needing_faces(Database& conn, std::string_view folder_id,
                                                 std::span<const int64_t> satisfied);

// The photos of `folder_id` that did not fail and whose faces_ver is not `version`, in id order
// (indexer::kPhotosNeedingFacesSql).
Result<std::vector<IdPath>> photos_needing_faces(Database& conn, std::string_view folder_id,
                                                 int64_t version);

// Whether a face of `tier` on a live file has not been grouped yet.
Result<bool> has_ungrouped_faces(Database& conn, std::string_view tier);

// The faces of `tier` on live files that have not been grouped yet, as far as telling one such
// set from another needs: how many, the last id and the sum of the ids (0 and 0 for none).
struct UngroupedFaces {
  int64_t count = 0;
  int64_t last_id = 0;
  int64_t id_sum = 0;

  bool operator==(const UngroupedFaces&) const = default;
};
Result<UngroupedFaces> ungrouped_faces(Database& conn, std::string_view tier);

// The ids of the faces on live files, ascending.
Result<std::vector<int64_t>> live_face_ids(Database& conn);

// A face on a live file with what its crop is cut again from: the file and the box.
struct FaceCropSource {
  int64_t face_id = 0;
  int64_t file_id = 0;
  std::string kind;  // the file's kind ("image", "video")
  std::string path;
  std::string folder_id;
  FaceBox box;
};

// The faces of `ids` that are on a live file, in the order of `ids`; the others are left out.
Result<std::vector<FaceCropSource>> face_crop_sources(Database& conn, std::span<const int64_t> ids);

// The ids of `ids` that have a faces row (on a live or a retired file), in the order of `ids`.
Result<std::vector<int64_t>> existing_face_ids(Database& conn, std::span<const int64_t> ids);

}  // namespace db

namespace indexer {

// The photo faces pass's version in faces_ver.
inline constexpr int64_t kPhotoFacesVersion = 13;

inline constexpr std::string_view kPhotosNeedingFacesSql =
    "SELECT id, path FROM files WHERE folder_id = ?1 AND kind = 'image' AND failed = 0 AND "
    "faces_ver != ?2 ORDER BY id";
inline constexpr std::string_view kFacesOfFileSql =
    "SELECT id, x, y, w, h, person_id, assigned_by FROM faces WHERE file_id = ?1 AND manual = 0 "
    "ORDER BY id";
inline constexpr std::string_view kBlockedBoxesSql =
    "SELECT x, y, w, h FROM faces WHERE file_id = ?1 AND manual = 1 UNION ALL SELECT x, y, w, h "
    "FROM face_dismissals WHERE file_id = ?1";
inline constexpr std::string_view kUngroupedFacesSql =
    "SELECT 1 FROM faces WHERE file_id IS NOT NULL AND tier = ?1 AND grouped = 0 LIMIT 1";
inline constexpr std::string_view kUngroupedFacesMarkSql =
    "SELECT COUNT(*), IFNULL(MAX(id), 0), IFNULL(SUM(id), 0) FROM faces WHERE file_id IS NOT NULL "
    "AND tier = ?1 AND grouped = 0";

// A detected face of a file with its person assignment; the box as fractions of the picture.
struct FaceRow {
  int64_t id = 0;
  float x = 0, y = 0, w = 0, h = 0;
  std::optional<int64_t> person_id;
  std::optional<std::string> assigned_by;

  bool operator==(const FaceRow&) const = default;
};

// A user-drawn or dismissed box.
struct BoxRow {
  float x = 0, y = 0, w = 0, h = 0;

  bool operator==(const BoxRow&) const = default;
};

// The current row of a statement over (id, x, y, w, h, person_id, assigned_by).
Result<FaceRow> face_row(const db::Statement& row);
// The current row of a statement over (x, y, w, h).
Result<BoxRow> box_row(const db::Statement& row);

// Every row of a prepared and bound kFacesOfFileSql, in row order, or the first error.
Result<std::vector<FaceRow>> load_faces_of_file(db::Statement& rows);

}  // namespace indexer

}  // namespace lumetra::index
