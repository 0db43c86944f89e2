/*
 * Runs SQL for checking, copying and salvaging a library database. Path-based functions open a
 * connection for one call, while the others borrow the caller's, so a damaged file can be read
 * apart from the library in use. Named faces travel as plain values: read_named_faces collects
 * them in memory, and insert_rescued_faces later writes that list to another database.
 */
#include "library/db_recovery.h"

namespace lumetra::index::db {

namespace {

// The inner joins drop faces whose file_id is NULL, such as those of retired files. The subquery
// is tied to p.id: face 5 of person 2 does not qualify through a person_refs row (3, 5).
constexpr const char* kNamedFaces = R"(
SELECT p.name, p.hidden, f.hash, fa.x, fa.y, fa.w, fa.h
FROM faces fa
JOIN people p ON p.id = fa.person_id
JOIN files f ON f.id = fa.file_id
WHERE p.name IS NOT NULL AND f.hash IS NOT NULL
  AND (fa.assigned_by = 'user' OR fa.id IN (SELECT face_id FROM person_refs WHERE person_id = p.id))
)";

// The upright column is left out, so new rows take its default of 2.
constexpr const char* kInsertRescued =
    "INSERT INTO rescued_faces (name, hidden, hash, x, y, w, h) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";

}  // namespace

Result<std::string> quick_check_file(const std::filesystem::path& path) {
  Database db = LM_TRY(Database::open_read_only(path.string()));
  Statement st = LM_TRY(db.prepare("PRAGMA quick_check"));
  if (!LM_TRY(st.step())) return std::string();
  return std::string(st.column_text(0));
}

Result<void> vacuum_into(const std::filesystem::path& live, const std::filesystem::path& copy) {
  Database db = LM_TRY(Database::open_read_only(live.string()));
  // VACUUM INTO writes its copy with the source connection's sync setting; by default each of its
  // journal's commits and the copy itself would wait for the disk.
  LM_TRY(db.exec("PRAGMA synchronous = OFF;"));
  // Binding the target path keeps quotes in a file name from breaking the SQL.
  Statement st = LM_TRY(db.prepare("VACUUM INTO ?1"));
  LM_TRY(st.bind(1, copy.string()));
  return st.run();
}

Result<std::vector<RescuedFace>> read_named_faces(const std::filesystem::path& path) {
  Database db = LM_TRY(Database::open_read_only(path.string()));
  Statement st = LM_TRY(db.prepare(kNamedFaces));
  std::vector<RescuedFace> faces;
  while (LM_TRY(st.step())) {
    faces.push_back({std::string(st.column_text(0)), st.column_int64(1) != 0,
                     std::string(st.column_text(2)), st.column_double(3), st.column_double(4),
                     st.column_double(5), st.column_double(6)});
  }
  return faces;
}

Result<void> insert_rescued_faces(Database& db, const std::vector<RescuedFace>& faces) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  Statement st = LM_TRY(db.prepare(kInsertRescued));
  for (const RescuedFace& face : faces) {
    LM_TRY(st.bind(1, face.name));
    LM_TRY(st.bind(2, int64_t{face.hidden ? 1 : 0}));
    LM_TRY(st.bind(3, face.hash));
    LM_TRY(st.bind(4, face.x));
    LM_TRY(st.bind(5, face.y));
    LM_TRY(st.bind(6, face.w));
    LM_TRY(st.bind(7, face.h));
    LM_TRY(st.run());
  }
  return tx.commit();
}

Result<std::vector<FolderFile>> folder_files(Database& db) {
  Statement st = LM_TRY(db.prepare("SELECT folder_id, path FROM files"));
  std::vector<FolderFile> rows;
  while (LM_TRY(st.step())) {
    rows.push_back({std::string(st.column_text(0)), std::string(st.column_text(1))});
  }
  return rows;
}

// Failed rows count here too: a folder whose one file has failed = 1 gives true, though
// count_indexed_files would not count that file.
Result<bool> folder_has_files(Database& db, const std::string& folder_id) {
  Statement st = LM_TRY(db.prepare("SELECT 1 FROM files WHERE folder_id = ?1 LIMIT 1"));
  LM_TRY(st.bind(1, folder_id));
  return st.step();
}

}  // namespace lumetra::index::db

namespace lumetra::index {

Result<uint64_t> count_indexed_files(db::Database& db) {
  db::Statement st = LM_TRY(db.prepare("SELECT COUNT(*) FROM files WHERE failed = 0"));
  // COUNT(*) yields a row even for an empty table, so a missing row is an error, not zero.
  if (!LM_TRY(st.step())) return fail(db::wrong_type_error("no count"));
  return static_cast<uint64_t>(st.column_int64(0));
}

}  // namespace lumetra::index
