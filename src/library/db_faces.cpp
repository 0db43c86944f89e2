/*
 * Runs the SQL of the faces passes and turns result rows into ids and structs. The usual path is
 * prepare, bind, step, then read columns by position, so a SELECT list and its reader must change
 * together. Queries over (id, path) share one loop, which collects rows until the end or an error.
 * LM_TRY hands the first error to the caller, so a list comes back whole or not at all.
 */
#include "library/db_faces.h"

#include <sqlite3.h>

#include <tuple>
#include <type_traits>

namespace lumetra::index {

namespace {

// The kind is kWrongType and not kSqlite, so is_damage_error answers false for these errors.
AppError wrong_type(std::string what) {
  return AppError::database(
      DbError{DbError::Kind::kWrongType, SQLITE_MISMATCH, SQLITE_MISMATCH, std::move(what)});
}

// Box coordinates are REAL NOT NULL; a NULL there is a damaged row, not a zero.
Result<float> real_column(const db::Statement& row, int col) {
  // The check must come first, since column_double turns NULL into 0.0.
  if (row.is_null(col)) return fail(wrong_type("column " + std::to_string(col) + " is NULL"));
  return static_cast<float>(row.column_double(col));
}

}  // namespace

namespace db {

Result<int> execute(Database& conn, std::string_view sql, std::span<const Param> params) {
  Statement statement = LM_TRY(conn.prepare(sql));
  for (size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    LM_TRY(std::visit(
        [&](const auto& value) -> Result<void> {
          using T = std::decay_t<decltype(value)>;
          // NULL needs its own branch: a nullptr passed to bind would pick the const char*
          // overload and build a string_view from a null pointer.
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return statement.bind_null(index);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return statement.bind(index, std::string_view(value));
          } else {
            return statement.bind(index, value);
          }
        },
        params[i]));
  }
  // One step completes a statement that returns no rows. The refusal comes after the step, so a
  // write with RETURNING has already made its changes and is not undone here.
  if (LM_TRY(statement.step())) return fail(wrong_type("statement returned a row"));
  // SQLite keeps this count from the latest INSERT, UPDATE or DELETE on the connection, so it
  // means nothing after other kinds of statement.
  return conn.changes();
}

// A true answer leaves the statement on its row, with its read still open, until the next reset or
// its destruction.
Result<bool> exists_text(Statement& statement, std::string_view text) {
  statement.reset();
  LM_TRY(statement.bind(1, text));
  return statement.step();
}

// The error slot is written only on failure and not cleared on success, so the caller must pass it
// empty to tell the end of the rows from an error. The path is copied because column_text is valid
// only until the next step.
std::optional<IdPath> next_id_path(Statement& rows, std::optional<AppError>* error) {
  Result<bool> more = rows.step();
  if (!more) {
    *error = std::move(more.error());
    return std::nullopt;
  }
  if (!*more) return std::nullopt;
  return IdPath{rows.column_int64(0), std::string(rows.column_text(1))};
}

namespace {

// Every (id, path) row of a bound query, or the first error.
Result<std::vector<IdPath>> all_id_paths(Statement& rows) {
  std::vector<IdPath> out;
  std::optional<AppError> error;
  while (std::optional<IdPath> row = next_id_path(rows, &error)) out.push_back(std::move(*row));
  if (error) return fail(std::move(*error));
  return out;
}

}  // namespace

Result<std::vector<IdPath>> videos_needing_faces(Database& conn, std::string_view folder_id,
                                                 std::span<const int64_t> satisfied) {
  std::string sql =
      "SELECT id, path FROM files WHERE folder_id = ? AND kind = 'video' AND failed = 0 AND "
      "faces_ver NOT IN (";
  // The folder takes parameter 1, so the values start at 2: three values give "NOT IN (?, ?, ?)"
  // with parameters 2 to 4. With no values, "NOT IN ()" holds for every row and the version
  // excludes nothing.
  for (size_t i = 0; i < satisfied.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ") ORDER BY id";
  Statement rows = LM_TRY(conn.prepare(sql));
  LM_TRY(rows.bind(1, folder_id));
  for (size_t i = 0; i < satisfied.size(); ++i) {
    LM_TRY(rows.bind(static_cast<int>(i) + 2, satisfied[i]));
  }
  return all_id_paths(rows);
}

Result<std::vector<IdPath>> photos_needing_faces(Database& conn, std::string_view folder_id,
                                                 int64_t version) {
  Statement rows = LM_TRY(conn.prepare(indexer::kPhotosNeedingFacesSql));
  LM_TRY(rows.bind(1, folder_id));
  LM_TRY(rows.bind(2, version));
  return all_id_paths(rows);
}

Result<bool> has_ungrouped_faces(Database& conn, std::string_view tier) {
  Statement st = LM_TRY(conn.prepare(indexer::kUngroupedFacesSql));
  LM_TRY(st.bind(1, tier));
  return st.step();
}

Result<UngroupedFaces> ungrouped_faces(Database& conn, std::string_view tier) {
  Statement st = LM_TRY(conn.prepare(indexer::kUngroupedFacesMarkSql));
  LM_TRY(st.bind(1, tier));
  // An aggregate without GROUP BY gives one row even over no faces, so only an error matters here
  // and the columns can be read at once.
  LM_TRY(st.step());
  return UngroupedFaces{st.column_int64(0), st.column_int64(1), st.column_int64(2)};
}

Result<std::vector<int64_t>> live_face_ids(Database& conn) {
  Statement rows =
      LM_TRY(conn.prepare("SELECT id FROM faces WHERE file_id IS NOT NULL ORDER BY id"));
  std::vector<int64_t> ids;
  while (LM_TRY(rows.step())) ids.push_back(rows.column_int64(0));
  return ids;
}

// One prepared statement is run again for each id, which keeps the order of the ids and repeats a
// face whose id is repeated. The inner join drops faces whose file_id is NULL.
Result<std::vector<FaceCropSource>> face_crop_sources(Database& conn,
                                                      std::span<const int64_t> ids) {
  Statement row = LM_TRY(
      conn.prepare("SELECT fa.id, fa.x, fa.y, fa.w, fa.h, fi.id, fi.kind, fi.path, fi.folder_id "
                   "FROM faces fa JOIN files fi ON fi.id = fa.file_id WHERE fa.id = ?1"));
  std::vector<FaceCropSource> out;
  for (int64_t id : ids) {
    row.reset();
    LM_TRY(row.bind(1, id));
    if (!LM_TRY(row.step())) continue;
    FaceCropSource& face = out.emplace_back();
    std::tie(face.face_id, face.box) = people::face_box_row(row);
    // Columns 0 to 4 hold the face's id and box, so the file's columns start at 5.
    face.file_id = row.column_int64(5);
    face.kind = row.column_text(6);
    face.path = row.column_text(7);
    face.folder_id = row.column_text(8);
  }
  return out;
}

// No condition on file_id, unlike live_face_ids. Duplicates stay: if face 5 exists, ids 5, 9, 5
// without a row for 9 give 5, 5.
Result<std::vector<int64_t>> existing_face_ids(Database& conn, std::span<const int64_t> ids) {
  Statement row = LM_TRY(conn.prepare("SELECT 1 FROM faces WHERE id = ?1"));
  std::vector<int64_t> out;
  for (int64_t id : ids) {
    row.reset();
    LM_TRY(row.bind(1, id));
    if (LM_TRY(row.step())) out.push_back(id);
  }
  return out;
}

}  // namespace db

namespace indexer {

Result<FaceRow> face_row(const db::Statement& row) {
  FaceRow face;
  face.id = row.column_int64(0);
  face.x = LM_TRY(real_column(row, 1));
  face.y = LM_TRY(real_column(row, 2));
  face.w = LM_TRY(real_column(row, 3));
  face.h = LM_TRY(real_column(row, 4));
  // Only the box is required; a face without a person keeps both assignment fields empty.
  face.person_id = row.column_optional_int64(5);
  face.assigned_by = row.column_optional_text(6);
  return face;
}

Result<BoxRow> box_row(const db::Statement& row) {
  BoxRow box;
  box.x = LM_TRY(real_column(row, 0));
  box.y = LM_TRY(real_column(row, 1));
  box.w = LM_TRY(real_column(row, 2));
  box.h = LM_TRY(real_column(row, 3));
  return box;
}

// The statement must be bound and not yet stepped, or the rows already passed are missing. One row
// with a NULL coordinate discards the whole list.
Result<std::vector<FaceRow>> load_faces_of_file(db::Statement& rows) {
  std::vector<FaceRow> out;
  while (LM_TRY(rows.step())) out.push_back(LM_TRY(face_row(rows)));
  return out;
}

}  // namespace indexer

}  // namespace lumetra::index
