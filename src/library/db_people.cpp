#include "library/db_people.h"

#include <string>

#include "library/thumbnails.h"

namespace lumetra::index {
namespace people {
namespace {

constexpr std::string_view kPersonFacesSql =
    "SELECT id, file_id, x, y, w, h FROM faces WHERE person_id = ?1 AND file_id IS NOT NULL AND "
    "tier = ?2\n         ORDER BY quality DESC, id LIMIT ?3";
constexpr std::string_view kFileFacesSql =
    "SELECT fa.id, fa.x, fa.y, fa.w, fa.h, fa.person_id, p.name FROM faces fa LEFT JOIN people p "
    "ON p.id = fa.person_id\n     WHERE fa.file_id = ?1 AND fa.tier = ?2 ORDER BY fa.x, fa.y, "
    "fa.id";

// The box of a face row from four consecutive REAL columns.
void read_box(const db::Statement& row, int first, FaceInfo& face) {
  face.x = static_cast<float>(row.column_double(first));
  face.y = static_cast<float>(row.column_double(first + 1));
  face.w = static_cast<float>(row.column_double(first + 2));
  face.h = static_cast<float>(row.column_double(first + 3));
}

std::optional<int64_t> optional_id(const db::Statement& row, int col) {
  if (row.is_null(col)) return std::nullopt;
  return row.column_int64(col);
}

}  // namespace

Result<std::optional<int64_t>> face_person(db::Database& conn, int64_t face_id) {
  db::Statement st = LM_TRY(conn.prepare("SELECT person_id FROM faces WHERE id = ?1"));
  LM_TRY(st.bind(1, face_id));
  if (!LM_TRY(st.step())) return fail(AppError(AppError::Kind::kFaceMissing));
  return optional_id(st, 0);
}

Result<bool> person_exists(db::Database& conn, int64_t person_id) {
  db::Statement st = LM_TRY(conn.prepare("SELECT 1 FROM people WHERE id = ?1"));
  LM_TRY(st.bind(1, person_id));
  return st.step();
}

Result<std::vector<FaceInfo>> person_faces(db::Database& conn, int64_t person_id,
                                           std::string_view tier, int64_t limit) {
  db::Statement st = LM_TRY(conn.prepare(kPersonFacesSql));
  LM_TRY(st.bind(1, person_id));
  LM_TRY(st.bind(2, tier));
  LM_TRY(st.bind(3, limit));
  std::vector<FaceInfo> faces;
  while (LM_TRY(st.step())) {
    FaceInfo& face = faces.emplace_back();
    face.face_id = st.column_int64(0);
    face.file_id = st.column_int64(1);
    read_box(st, 2, face);
    face.person_id = person_id;
  }
  return faces;
}

Result<std::vector<FaceInfo>> file_faces(db::Database& conn, int64_t file_id,
                                         std::string_view tier) {
  db::Statement st = LM_TRY(conn.prepare(kFileFacesSql));
  LM_TRY(st.bind(1, file_id));
  LM_TRY(st.bind(2, tier));
  std::vector<FaceInfo> faces;
  while (LM_TRY(st.step())) {
    FaceInfo& face = faces.emplace_back();
    face.face_id = st.column_int64(0);
    face.file_id = file_id;
    read_box(st, 1, face);
    face.person_id = optional_id(st, 5);
    if (face.person_id) face.person_name = st.column_optional_text(6);
  }
  return faces;
}

void fill_stored_crops(const SearchIndex& index, std::vector<FaceInfo>& faces) {
  for (FaceInfo& face : faces) face.crop = stored_face_crop(face_crop_path(index, face.face_id));
}

}  // namespace people

Result<std::vector<FaceInfo>> SearchIndex::faces_in_file(int64_t file_id) {
  LM_TRY(require_face_tier());
  std::vector<FaceInfo> faces = LM_TRY(on_library(
      [&](db::Database& conn) { return people::file_faces(conn, file_id, kCompactTier); }));
  people::fill_stored_crops(*this, faces);
  return faces;
}

}  // namespace lumetra::index
