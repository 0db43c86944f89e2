// The people readers of the library: the person of a face, whether a person exists, and the
// stored faces of a person or of a file as FaceInfo; plus SearchIndex::faces_in_file (defined
// here) behind the faces_in_file command and the add-face command.
//
// Thread contract: the index::people functions run on the library connection the caller holds
// under "index lock"; they return AppError::Database and leave the damage rule to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/db.h"
#include "library/face_info.h"
#include "library/search_index.h"

namespace lumetra::index::people {

// The person the face is on, none when it is on nobody. Errors: AppError::FaceMissing when no
// face has that id; AppError::Database.
Result<std::optional<int64_t>> face_person(db::Database& conn, int64_t face_id);

// Whether a person row has that id. Errors: AppError::Database.
Result<bool> person_exists(db::Database& conn, int64_t person_id);

// The live faces of the person in `tier`, best quality first, ties by id; at most `limit` (a
// negative limit lists them all). personName is left none and crop empty.
Result<std::vector<FaceInfo>> person_faces(db::Database& conn, int64_t person_id,
                                           std::string_view tier, int64_t limit);

// Every face of the file in `tier`, by x, then y, then id, with its person's id and name; crop
// left empty.
Result<std::vector<FaceInfo>> file_faces(db::Database& conn, int64_t file_id,
                                         std::string_view tier);

// Sets the crop of each face to its stored form, reading the library folder under "index dir
// lock"; callers run it after releasing "index lock".
void fill_stored_crops(const SearchIndex& index, std::vector<FaceInfo>& faces);

}  // namespace lumetra::index::people
