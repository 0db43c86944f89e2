/*
 * Turns rows of chunks and faces into StoreEntry values and produces the chunk EmbeddingStore from
 * them. The two row decoders read columns by position, so each SELECT must keep the column order
 * its decoder expects. open_chunks first tries the vector file beside the database, matched
 * against the current stamp; if that gives nothing usable, build_chunks loads every row and tries
 * to leave a new file for the next opening.
 */
#include "library/db_vectors.h"

#include <utility>

namespace lumetra::index::db {
namespace {

// The fourth column is the text flag: 1 for a document's chunk that has text, 0 for a chunk
// without text or of another kind of file. The join leaves out a chunk whose file row is gone.
constexpr const char* kSelectChunkVectors =
    "SELECT chunks.id, chunks.file_id, files.kind, "
    "chunks.text IS NOT NULL AND files.kind = 'document', chunks.embedding\n"
    "FROM chunks JOIN files ON files.id = chunks.file_id";
// Counts without the join, so it may exceed the rows the chunk query gives; it only sizes the
// reservation.
constexpr const char* kCountChunks = "SELECT COUNT(*) FROM chunks";
constexpr const char* kSelectVectorStamp =
    "SELECT nonce, generation FROM vector_state WHERE id = 1";

// The file's kind comes along so that video faces keep the kind "video" on every path into the
// face store.
constexpr const char* kSelectFileFaces =
    "SELECT faces.id, faces.file_id, faces.embedding, files.kind FROM faces "
    "JOIN files ON files.id = faces.file_id "
    "WHERE faces.file_id = ?1 AND faces.tier = ?2 ORDER BY faces.id";
constexpr const char* kSelectAllFaces =
    "SELECT faces.id, faces.file_id, faces.embedding, files.kind FROM faces "
    "JOIN files ON files.id = faces.file_id "
    "WHERE faces.file_id IS NOT NULL AND faces.tier = ?1 ORDER BY faces.file_id, faces.id";

constexpr const char* kSelectGoneFaces = "SELECT id FROM faces_gone";
constexpr const char* kDeleteGoneFace = "DELETE FROM faces_gone WHERE id = ?1";

}  // namespace

Result<VectorStamp> vector_stamp(Database& db) {
  Statement st = LM_TRY(db.prepare(kSelectVectorStamp));
  // With kChanging as the generation, build_chunks writes no vector file.
  if (!LM_TRY(st.step())) return VectorStamp{0, kChanging};
  return VectorStamp{st.column_int64(0), st.column_int64(1)};
}

Result<StoreEntry> chunk_vector_row(const Statement& row) {
  StoreEntry e;
  e.id = row.column_int64(0);
  e.file_id = row.column_int64(1);
  e.kind = std::string(row.column_text(2));
  e.text = row.column_int64(3) != 0;
  e.vector = store::decode_vector(LM_TRY(row.column_blob(4)));
  return e;
}

Result<StoreEntry> face_vector_row(const Statement& row) {
  StoreEntry e;
  e.id = row.column_int64(0);
  e.file_id = row.column_int64(1);
  e.vector = store::decode_vector(LM_TRY(row.column_blob(2)));
  e.kind = row.column_text(3) == "video" ? "video" : "image";
  e.text = false;
  return e;
}

Result<std::vector<StoreEntry>> collect_face_vectors(Statement& query) {
  // An error on a later row returns at once and discards the entries gathered so far.
  std::vector<StoreEntry> entries;
  while (LM_TRY(query.step())) entries.push_back(LM_TRY(face_vector_row(query)));
  return entries;
}

Result<std::vector<StoreEntry>> face_vectors_of_file(Database& db, int64_t file_id,
                                                     std::string_view tier) {
  Statement query = LM_TRY(db.prepare(kSelectFileFaces));
  LM_TRY(query.bind(1, file_id));
  LM_TRY(query.bind(2, tier));
  return collect_face_vectors(query);
}

Result<std::vector<StoreEntry>> all_face_vectors(Database& db, std::string_view tier) {
  Statement query = LM_TRY(db.prepare(kSelectAllFaces));
  LM_TRY(query.bind(1, tier));
  return collect_face_vectors(query);
}

Result<std::vector<int64_t>> gone_face_ids(Database& db) {
  Statement query = LM_TRY(db.prepare(kSelectGoneFaces));
  // The ids are gathered in full first, so no read of faces_gone is still open when the caller
  // goes on to delete from it.
  std::vector<int64_t> ids;
  while (LM_TRY(query.step())) ids.push_back(query.column_int64(0));
  return ids;
}

Result<void> delete_gone_faces(Database& db, const std::vector<int64_t>& ids) {
  // No transaction is opened here: unless the caller holds one, the ids deleted before a failure
  // stay deleted. An id that is not in the table deletes nothing and is no error.
  Statement del = LM_TRY(db.prepare(kDeleteGoneFace));
  for (int64_t id : ids) {
    LM_TRY(del.bind(1, id));
    LM_TRY(del.run());
  }
  return {};
}

}  // namespace lumetra::index::db

namespace lumetra::index {

Result<EmbeddingStore> EmbeddingStore::load_chunks(db::Database& conn) {
  EmbeddingStore store;
  {
    // Sized once up front: growing a store of hundreds of thousands of rows copies it each time.
    db::Statement count = LM_TRY(conn.prepare(db::kCountChunks));
    if (LM_TRY(count.step())) store.reserve(static_cast<size_t>(count.column_int64(0)));
  }
  db::Statement query = LM_TRY(conn.prepare(db::kSelectChunkVectors));
  // Holds at most 4096 decoded rows outside the store. 10000 rows make two appends of 4096 in the
  // loop and a last one of 1808 after it.
  std::vector<StoreEntry> batch;
  while (LM_TRY(query.step())) {
    batch.push_back(LM_TRY(db::chunk_vector_row(query)));
    if (batch.size() == 4096) {
      store.append(batch);
      batch.clear();
    }
  }
  // Also runs with an empty batch, when there are no rows or their number is a multiple of 4096.
  store.append(batch);
  return store;
}

namespace {

// Needs a connection with a file name; an empty one would give a path relative to the working
// directory. Both callers test for that first.
std::filesystem::path vector_file_of(db::Database& conn) {
  return std::filesystem::path(conn.file_name()).parent_path() / kVectorFileName;
}

}  // namespace

Result<EmbeddingStore> EmbeddingStore::open_chunks(db::Database& conn, Verify verify) {
  if (conn.file_name().empty()) return load_chunks(conn);
  const VectorStamp stamp = LM_TRY(db::vector_stamp(conn));
  std::optional<EmbeddingStore> mapped = from_file(vector_file_of(conn), stamp);
  // kLater takes the mapped file without checking it here. Otherwise a file that fails verify() is
  // passed over and the store is built again from the rows.
  if (mapped && (verify == Verify::kLater || mapped->verify())) return std::move(*mapped);
  return build_chunks(conn);
}

Result<EmbeddingStore> EmbeddingStore::build_chunks(db::Database& conn) {
  EmbeddingStore store = LM_TRY(load_chunks(conn));
  if (conn.file_name().empty()) return store;
  // No write may come between loading the rows and reading this stamp: old rows would be filed
  // under the new stamp, and open_chunks would later accept them as current.
  const VectorStamp stamp = LM_TRY(db::vector_stamp(conn));
  // A folder that takes no file keeps the store in memory: slower to open, same answers.
  if (stamp.generation != kChanging) (void)store.keep_in_file(vector_file_of(conn), stamp);
  return store;
}

}  // namespace lumetra::index
