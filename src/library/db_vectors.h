// Readers that turn rows of `chunks` and `faces` into store entries, and the list of removed
// faces whose crop files are still to be deleted.
//
// Thread contract: every function runs on the caller's connection; for the library connection
// the caller holds "index lock".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/db.h"
#include "library/store.h"

namespace lumetra::index::db {

// The database state the vector file is stamped with (the schema's vector_state row); a
// generation of kChanging when the row is missing. Errors: AppError::Database.
Result<VectorStamp> vector_stamp(Database& db);

// A row of the chunk query: chunk id, file id, file kind, text flag, embedding.
// Errors: AppError::Database when the embedding is not a BLOB.
Result<StoreEntry> chunk_vector_row(const Statement& row);

// A row of a face query: face id, file id, embedding, and the kind of the face's file. Faces of
// a video get the kind "video", every other face "image".
// Errors: AppError::Database when the embedding is not a BLOB.
Result<StoreEntry> face_vector_row(const Statement& row);

// Steps a bound face query to its end and collects its rows in order.
// Errors: AppError::Database for the first failing row or step.
Result<std::vector<StoreEntry>> collect_face_vectors(Statement& query);

// The faces of one live file made with `tier`, in id order. Errors: AppError::Database.
Result<std::vector<StoreEntry>> face_vectors_of_file(Database& db, int64_t file_id,
                                                     std::string_view tier);

// Every live file's faces made with `tier`. Errors: AppError::Database.
Result<std::vector<StoreEntry>> all_face_vectors(Database& db, std::string_view tier);

// Ids of removed faces whose crops are still to be deleted. Errors: AppError::Database.
Result<std::vector<int64_t>> gone_face_ids(Database& db);

// Forgets these removed faces, stopping at the first error. Errors: AppError::Database.
Result<void> delete_gone_faces(Database& db, const std::vector<int64_t>& ids);

}  // namespace lumetra::index::db
