#include "commands/people_commands.h"

#include "library/db_people.h"

namespace lumetra::commands {
namespace {

constexpr int64_t kDefaultFaceLimit = 60;

}  // namespace

IpcReply person_faces(index::SearchIndex& index, const Json& args) {
  Args read("person_faces", args);
  const int64_t person_id = LM_TRY(read.int64("personId"));
  const int64_t limit = LM_TRY(read.optional_int64("limit")).value_or(kDefaultFaceLimit);
  LM_TRY(index.require_face_tier());
  std::vector<index::FaceInfo> faces = LM_TRY(index.on_library([&](index::db::Database& conn) {
    return index::people::person_faces(conn, person_id, index::kCompactTier, limit);
  }));
  index::people::fill_stored_crops(index, faces);
  return Json(index::to_json(faces));
}

IpcReply faces_in_file(index::SearchIndex& index, const Json& args) {
  const int64_t file_id = LM_TRY(Args("faces_in_file", args).int64("fileId"));
  return Json(index::to_json(LM_TRY(index.faces_in_file(file_id))));
}

}  // namespace lumetra::commands
