/*
 * Keeps the `files` table and its dependent rows in step with what a scan finds, through fixed SQL
 * texts that the functions below prepare, bind and run on the caller's connection. A file's row is
 * upserted by path together with its chunks; when the file vanishes, the row either moves to
 * `retired_files` with its chunks and faces or is deleted, and take_over can later turn a retired
 * or live row into the row of another path. Rows can share a thumbnail name, so a name is reported
 * as unused only after the rows that gave it up have been changed, within the same transaction.
 * Where a function opens a Transaction, an early return through LM_TRY leaves before the commit.
 */
#include "library/db_files.h"

#include <string>

#include "library/db_vectors.h"

namespace lumetra::index::db {
namespace {

constexpr const char* kSelectThumbByPath = "SELECT thumb FROM files WHERE path = ?1";
constexpr const char* kSelectHashByPath = "SELECT hash FROM files WHERE path = ?1";
// On a path conflict the existing row is updated in place, so its id stays the same and rows that
// refer to it by file_id remain attached. `faces_ver` is not among the columns, so an update would
// keep the old value; write_file resets it separately. The literal 2 is UprightState::kUpright.
// `RETURNING id` gives the id for an insert and an update alike.
constexpr const char* kUpsertFile =
    "INSERT INTO files (folder_id, path, name, kind, size, modified, width, height, thumb, "
    "failed, indexed_at, model, detail, duration, fail_reason, hash, text_read, upright) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, 2) "
    "ON CONFLICT(path) DO UPDATE SET folder_id = excluded.folder_id, name = excluded.name, "
    "kind = excluded.kind, size = excluded.size, modified = excluded.modified, "
    "width = excluded.width, height = excluded.height, thumb = excluded.thumb, "
    "failed = excluded.failed, indexed_at = excluded.indexed_at, model = excluded.model, "
    "detail = excluded.detail, duration = excluded.duration, "
    "fail_reason = excluded.fail_reason, hash = excluded.hash, text_read = excluded.text_read, "
    "upright = excluded.upright RETURNING id";
constexpr const char* kDeleteChunks = "DELETE FROM chunks WHERE file_id = ?1";
constexpr const char* kResetFacesVer = "UPDATE files SET faces_ver = 0 WHERE id = ?1";
constexpr const char* kInsertChunk =
    "INSERT INTO chunks (file_id, page, time_ms, text, embedding) VALUES (?1, ?2, ?3, ?4, ?5) "
    "RETURNING id";
constexpr const char* kSelectFolderDevices =
    "SELECT path, device FROM folder_devices WHERE folder_id = ?1 ORDER BY path";
constexpr const char* kDeleteFolderDevices = "DELETE FROM folder_devices WHERE folder_id = ?1";
constexpr const char* kInsertFolderDevice =
    "INSERT OR REPLACE INTO folder_devices (folder_id, path, device) VALUES (?1, ?2, ?3)";
// The path exception applies to the `files` half only: a retired row has no path, so one that
// names the thumbnail always counts. LIMIT 1 stops at the first hit, since only the existence of a
// row matters.
constexpr const char* kThumbInUseByOther =
    "SELECT 1 FROM files WHERE thumb = ?1 AND path <> ?2 UNION ALL "
    "SELECT 1 FROM retired_files WHERE thumb = ?1 LIMIT 1";
constexpr const char* kThumbInUse =
    "SELECT 1 FROM files WHERE thumb = ?1 UNION ALL SELECT 1 FROM retired_files WHERE thumb = ?1 "
    "LIMIT 1";

// Copies nothing, and so returns no id, when the row has no hash or has failed: a retired row is
// found again by its hash, and failed work is not worth reusing. The favorite's date travels in
// `favorite_at`, which is NULL when the file was no favorite.
constexpr const char* kRetireRow =
    "INSERT INTO retired_files (hash, kind, model, detail, size, modified, width, height, thumb, "
    "duration, retired_at, favorite_at, faces_ver, upright, text_read) "
    "SELECT hash, kind, model, detail, size, modified, width, height, thumb, duration, ?2, "
    "(SELECT added_at FROM favorites WHERE file_id = files.id), faces_ver, upright, text_read "
    "FROM files "
    "WHERE path = ?1 AND hash IS NOT NULL AND failed = 0 RETURNING id";
// Finds the file's id through its path, so this and the three statements after it must run while
// the `files` row still exists. Inserting in id order lets kRetiredChunks read the chunks back in
// their order by rowid.
constexpr const char* kRetireChunks =
    "INSERT INTO retired_chunks (retired_id, page, time_ms, text, embedding) "
    "SELECT ?1, page, time_ms, text, embedding FROM chunks "
    "WHERE file_id = (SELECT id FROM files WHERE path = ?2) ORDER BY id";
// The faces are repointed, not copied: they keep their own ids, and with file_id NULL they no
// longer belong to the `files` row that is deleted next. Tracks and dismissals are handled the
// same way.
constexpr const char* kRetireFaces =
    "UPDATE faces SET file_id = NULL, retired_id = ?1 "
    "WHERE file_id = (SELECT id FROM files WHERE path = ?2)";
constexpr const char* kRetireTracks =
    "UPDATE face_tracks SET file_id = NULL, retired_id = ?1 "
    "WHERE file_id = (SELECT id FROM files WHERE path = ?2)";
constexpr const char* kRetireDismissals =
    "UPDATE face_dismissals SET file_id = NULL, retired_id = ?1 "
    "WHERE file_id = (SELECT id FROM files WHERE path = ?2)";
constexpr const char* kDeleteFileByPath = "DELETE FROM files WHERE path = ?1 RETURNING id, thumb";

// The bound is strict: with ?1 = 1000 a row retired at 999 goes and one retired at 1000 stays.
constexpr const char* kPurgeRetired =
    "DELETE FROM retired_files WHERE retired_at < ?1 RETURNING thumb";

constexpr const char* kMoveToFolder = "UPDATE files SET folder_id = ?2 WHERE path = ?1";

constexpr const char* kDeleteSkipped = "DELETE FROM skipped WHERE folder_id = ?1";
constexpr const char* kInsertSkipped =
    "INSERT INTO skipped (folder_id, path, name, reason, seen_at) VALUES (?1, ?2, ?3, ?4, ?5)";

// Writes the same text to each chunk of the file. For a path without a row the subquery is NULL,
// and a comparison with NULL matches no chunk.
constexpr const char* kSetChunkText =
    "UPDATE chunks SET text = ?2 WHERE file_id = (SELECT id FROM files WHERE path = ?1)";
constexpr const char* kSetTextRead = "UPDATE files SET text_read = ?2 WHERE path = ?1";

constexpr const char* kTouchFile =
    "UPDATE files SET size = ?2, modified = ?3, indexed_at = ?4 WHERE path = ?1";
constexpr const char* kSetThumb = "UPDATE files SET thumb = ?2 WHERE id = ?1";
constexpr const char* kThumbById = "SELECT thumb FROM files WHERE id = ?1";
constexpr const char* kHoldsVideo = "SELECT 1 FROM files WHERE path = ?1 AND kind = 'video'";
constexpr const char* kSetHash = "UPDATE files SET hash = ?2 WHERE path = ?1";
// A row in state 1 must keep it, because its thumbnail and vectors still await the new extraction;
// the condition on 0 lets callers pass such paths without losing that mark.
constexpr const char* kMarkUpright = "UPDATE files SET upright = 2 WHERE path = ?1 AND upright = 0";
// Through files_not_upright, which holds only such rows: a library with none reads nothing.
constexpr const char* kFoldersNotUpright =
    "SELECT DISTINCT folder_id FROM files WHERE upright < 2 ORDER BY folder_id";

// The fourth column is 1 only for a chunk with text in a document; text read in a picture gives 0.
// The column order is what chunk_vector_row reads, so the two must change together.
constexpr const char* kChunkVectorsOfFile =
    "SELECT chunks.id, chunks.file_id, files.kind, "
    "chunks.text IS NOT NULL AND files.kind = 'document', chunks.embedding "
    "FROM chunks JOIN files ON files.id = chunks.file_id WHERE files.id = ?1 ORDER BY chunks.id";

// ?5 switches the time check on: with ?5 = 0 any modification time matches, with ?5 = 1 only rows
// whose `modified` equals ?6. No test of `failed` is needed here, since kRetireRow admits only
// rows that did not fail.
constexpr const char* kRetiredCandidates =
    "SELECT id FROM retired_files WHERE hash = ?1 AND kind = ?2 AND model = ?3 AND detail = ?4 "
    "AND (?5 = 0 OR modified = ?6) ORDER BY retired_at DESC";
// Takes the same six parameters in the same order as kRetiredCandidates, so that one binder serves
// both.
constexpr const char* kLiveCandidates =
    "SELECT id, path, folder_id FROM files WHERE hash = ?1 AND kind = ?2 AND model = ?3 "
    "AND detail = ?4 AND failed = 0 AND (?5 = 0 OR modified = ?6)";

// First half of a statement that take_over completes with the source table's name, which SQL
// cannot bind as a parameter. A NULL ?7 keeps the source's thumbnail. ?10 marks a copy, whose
// faces stay with the source: a source with faces_ver 3 gives the target 0 when copied, but 3 when
// moved or retired.
constexpr const char* kTakeOverColumns =
    "INSERT INTO files (folder_id, path, name, kind, size, modified, width, height, thumb, "
    "failed, indexed_at, model, detail, duration, hash, faces_ver, upright, text_read) "
    "SELECT ?2, ?3, ?4, kind, ?5, ?6, width, height, COALESCE(?7, thumb), 0, ?8, model, detail, "
    "duration, ?9, CASE WHEN ?10 THEN 0 ELSE faces_ver END, upright, text_read FROM ";
// If the target path already has a row, that row keeps its id and is overwritten, including any
// earlier failure. A source id that matches no row selects nothing, so nothing is inserted or
// updated and no id comes back.
constexpr const char* kTakeOverConflict =
    " WHERE id = ?1 "
    "ON CONFLICT(path) DO UPDATE SET folder_id = excluded.folder_id, name = excluded.name, "
    "kind = excluded.kind, size = excluded.size, modified = excluded.modified, "
    "width = excluded.width, height = excluded.height, thumb = excluded.thumb, "
    "failed = 0, fail_reason = NULL, indexed_at = excluded.indexed_at, model = excluded.model, "
    "detail = excluded.detail, duration = excluded.duration, hash = excluded.hash, "
    "faces_ver = excluded.faces_ver, upright = excluded.upright, text_read = excluded.text_read "
    "RETURNING id";
// Removes what an existing row at the target path had of its own. It has to run before the
// repointing and the chunk insert, which attach the source's rows to the same file_id. Favorites
// are not cleared, so a target that was a favorite remains one.
constexpr const char* kClearTarget[] = {
    "DELETE FROM chunks WHERE file_id = ?1",
    "DELETE FROM faces WHERE file_id = ?1",
    "DELETE FROM face_tracks WHERE file_id = ?1",
    "DELETE FROM face_dismissals WHERE file_id = ?1",
};
// This and kChunkInsert are heads to which take_over appends one of the SELECT texts below. OR
// IGNORE skips a favorite that would violate a uniqueness constraint, where a plain insert would
// fail the whole takeover.
constexpr const char* kFavoriteInsert = "INSERT OR IGNORE INTO favorites (file_id, added_at) ";
constexpr const char* kChunkInsert =
    "INSERT INTO chunks (file_id, page, time_ms, text, embedding) ";
// Sets one owner column and clears the other in a single update, the reverse of kRetireFaces and
// its siblings. This array and kMovedRepoint must have the same length, because take_over picks
// between them with a conditional expression and loops over the result.
constexpr const char* kRetiredRepoint[] = {
    "UPDATE faces SET file_id = ?2, retired_id = NULL WHERE retired_id = ?1",
    "UPDATE face_dismissals SET file_id = ?2, retired_id = NULL WHERE retired_id = ?1",
    "UPDATE face_tracks SET file_id = ?2, retired_id = NULL WHERE retired_id = ?1",
};
constexpr const char* kMovedRepoint[] = {
    "UPDATE faces SET file_id = ?2 WHERE file_id = ?1",
    "UPDATE face_dismissals SET file_id = ?2 WHERE file_id = ?1",
    "UPDATE face_tracks SET file_id = ?2 WHERE file_id = ?1",
};
// Yields no row when the retired file was no favorite, so the insert it completes then adds
// nothing.
constexpr const char* kRetiredFavorite =
    "SELECT ?2, favorite_at FROM retired_files WHERE id = ?1 AND favorite_at IS NOT NULL";
constexpr const char* kRetiredChunks =
    "SELECT ?2, page, time_ms, text, embedding FROM retired_chunks WHERE retired_id = ?1 "
    "ORDER BY rowid";
constexpr const char* kLiveFavorite = "SELECT ?2, added_at FROM favorites WHERE file_id = ?1";
constexpr const char* kLiveChunks =
    "SELECT ?2, page, time_ms, text, embedding FROM chunks WHERE file_id = ?1 ORDER BY id";

// Comparing with substr takes `%` and `_` in a path literally and respects case, unlike LIKE. The
// match is on text and not on folders: the prefix "/photos" also finds "/photos2/a.jpg", so a
// caller that wants one folder's contents must end the prefix with the separator.
constexpr const char* kExistingRows =
    "SELECT path, size, modified, model, detail, failed, fail_reason, folder_id, hash, text_read, "
    "upright FROM files WHERE substr(path, 1, length(?1)) = ?1";

// Binds NULL for an absent value, so that "not known" stays distinct from 0 or an empty text in
// the row. Strings are bound as text, and the numeric and bool types go through int64_t, a bool
// becoming 0 or 1.
template <typename T>
Result<void> bind_optional(Statement& st, int index, const std::optional<T>& value) {
  if (!value) return st.bind_null(index);
  if constexpr (std::is_same_v<T, std::string>) {
    return st.bind(index, std::string_view(*value));
  } else {
    return st.bind(index, static_cast<int64_t>(*value));
  }
}

// Gives nullopt both when no row matches and when the column is NULL; callers cannot tell the two
// apart.
Result<std::optional<std::string>> optional_text_query(Database& db, const char* sql,
                                                       std::string_view key) {
  Statement st = LM_TRY(db.prepare(sql));
  LM_TRY(st.bind(1, key));
  if (!LM_TRY(st.step())) return std::optional<std::string>();
  return st.column_optional_text(0);
}

// Runs `sql` with ?1 = a and ?2 = b.
Result<void> run_pair(Database& db, std::string_view sql, int64_t a, int64_t b) {
  Statement st = LM_TRY(db.prepare(sql));
  LM_TRY(st.bind(1, a));
  LM_TRY(st.bind(2, b));
  return st.run();
}

// Runs `sql`, whose one parameter is the folder id, to its end.
Result<void> run_for_folder(Database& db, const char* sql, std::string_view folder_id) {
  Statement st = LM_TRY(db.prepare(sql));
  LM_TRY(st.bind(1, folder_id));
  return st.run();
}

}  // namespace

// Reads the old thumbnail and hash, upserts the row, replaces its chunks, and only then asks
// whether the old thumbnail is still named. With that order the row itself no longer counts as a
// user of its former thumbnail.
Result<WrittenFile> write_file(Database& db, const FileRowValues& row,
                               std::span<const ChunkValues> chunks) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  // Must be read before the upsert, which overwrites both the thumbnail and the hash that are
  // compared further down.
  std::optional<std::string> old_thumb =
      LM_TRY(optional_text_query(db, kSelectThumbByPath, row.path));
  // An unchanged name is still in use by this very row, so there is nothing to look up. When the
  // new row has no thumbnail, the old name stays a candidate for removal.
  if (old_thumb && row.thumb && *old_thumb == *row.thumb) old_thumb.reset();
  const std::optional<std::string> old_hash =
      LM_TRY(optional_text_query(db, kSelectHashByPath, row.path));

  Statement upsert = LM_TRY(db.prepare(kUpsertFile));
  LM_TRY(upsert.bind(1, std::string_view(row.folder_id)));
  LM_TRY(upsert.bind(2, std::string_view(row.path)));
  LM_TRY(upsert.bind(3, std::string_view(row.name)));
  LM_TRY(upsert.bind(4, std::string_view(row.kind)));
  LM_TRY(upsert.bind(5, static_cast<int64_t>(row.size)));
  LM_TRY(upsert.bind(6, row.modified));
  LM_TRY(bind_optional(upsert, 7, row.width));
  LM_TRY(bind_optional(upsert, 8, row.height));
  LM_TRY(bind_optional(upsert, 9, row.thumb));
  LM_TRY(upsert.bind(10, int64_t{row.failed ? 1 : 0}));
  LM_TRY(upsert.bind(11, row.indexed_at));
  LM_TRY(upsert.bind(12, std::string_view(row.model)));
  LM_TRY(upsert.bind(13, std::string_view(row.detail)));
  LM_TRY(bind_optional(upsert, 14, row.duration));
  LM_TRY(bind_optional(upsert, 15, row.fail_reason));
  LM_TRY(bind_optional(upsert, 16, row.hash));
  LM_TRY(bind_optional(upsert, 17, row.text_read));
  if (!LM_TRY(upsert.step())) {
    return fail(AppError::database(DbError{DbError::Kind::kNoRow, 0, 0, "upsert returned no id"}));
  }
  WrittenFile written;
  written.file_id = upsert.column_int64(0);
  // The id has to be read first, as the reset gives up the returned row; without the reset the
  // statement would still be open at the commit.
  upsert.reset();

  {
    Statement del = LM_TRY(db.prepare(kDeleteChunks));
    LM_TRY(del.bind(1, written.file_id));
    LM_TRY(del.run());
  }
  // Faces found earlier stay valid only if both hashes are known and equal. Old "a" and new "a"
  // keep `faces_ver`; old "a" and new "b", or a hash missing on either side, even on both, set it
  // to 0. A newly inserted row therefore also ends at 0.
  if (!(old_hash && row.hash && *old_hash == *row.hash)) {
    Statement reset = LM_TRY(db.prepare(kResetFacesVer));
    LM_TRY(reset.bind(1, written.file_id));
    LM_TRY(reset.run());
  }
  // One prepared statement serves all chunks, and ids are collected in loop order, so chunk_ids[i]
  // belongs to chunks[i]. With no chunks the loop does nothing and the file is left with none.
  Statement insert = LM_TRY(db.prepare(kInsertChunk));
  for (const ChunkValues& chunk : chunks) {
    LM_TRY(insert.bind(1, written.file_id));
    LM_TRY(bind_optional(insert, 2, chunk.page));
    LM_TRY(bind_optional(insert, 3, chunk.time_ms));
    LM_TRY(bind_optional(insert, 4, chunk.text));
    LM_TRY(insert.bind_blob(5, store::encode_vector(chunk.vector)));
    if (!LM_TRY(insert.step())) {
      return fail(
          AppError::database(DbError{DbError::Kind::kNoRow, 0, 0, "chunk insert returned no id"}));
    }
    written.chunk_ids.push_back(insert.column_int64(0));
    insert.reset();  // a statement left on a row would keep COMMIT from finishing
  }
  // The old name may still be shown by another row (a reused or retired one).
  if (old_thumb && !LM_TRY(thumb_in_use(db, *old_thumb))) written.unused_thumb = old_thumb;
  LM_TRY(tx.commit());
  return written;
}

// The query returns at most one row, so whether the first step lands on a row is the answer.
Result<bool> thumb_in_use(Database& db, std::string_view thumb) {
  Statement st = LM_TRY(db.prepare(kThumbInUse));
  LM_TRY(st.bind(1, thumb));
  return st.step();
}

// Judges each name by the tables as they stand now, so callers first change or delete the rows
// that gave the names up. A name given twice is checked twice and can come back twice.
Result<std::vector<std::string>> unused_thumbs(Database& db, std::vector<std::string> thumbs) {
  std::vector<std::string> unused;
  for (std::string& thumb : thumbs) {
    if (!LM_TRY(thumb_in_use(db, thumb))) unused.push_back(std::move(thumb));
  }
  return unused;
}

Result<bool> thumb_in_use_by_other(Database& db, std::string_view thumb, std::string_view path) {
  Statement st = LM_TRY(db.prepare(kThumbInUseByOther));
  LM_TRY(st.bind(1, thumb));
  LM_TRY(st.bind(2, path));
  return st.step();
}

// Per path: try to copy the row to `retired_files`, hand its dependents to the new retired id if
// that worked, then delete the `files` row in either case. removed_file_ids therefore lists
// retired and deleted rows alike. A path repeated in `paths` finds no row the second time and adds
// nothing.
Result<RetiredPaths> retire_paths(Database& db, std::span<const std::string> paths,
                                  int64_t retired_at) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  Statement retire = LM_TRY(db.prepare(kRetireRow));
  Statement chunks = LM_TRY(db.prepare(kRetireChunks));
  Statement faces = LM_TRY(db.prepare(kRetireFaces));
  Statement tracks = LM_TRY(db.prepare(kRetireTracks));
  Statement dismissals = LM_TRY(db.prepare(kRetireDismissals));
  Statement del = LM_TRY(db.prepare(kDeleteFileByPath));
  RetiredPaths out;
  std::vector<std::string> deleted_thumbs;
  for (const std::string& path : paths) {
    LM_TRY(retire.bind(1, std::string_view(path)));
    LM_TRY(retire.bind(2, retired_at));
    const bool retired = LM_TRY(retire.step());
    if (retired) {
      const int64_t retired_id = retire.column_int64(0);
      retire.reset();
      // These four statements share the parameter order (retired id, path), which lets one loop
      // bind them. They run before the delete below because they look the file up by its path.
      for (Statement* st : {&chunks, &faces, &tracks, &dismissals}) {
        LM_TRY(st->bind(1, retired_id));
        LM_TRY(st->bind(2, std::string_view(path)));
        LM_TRY(st->run());
      }
    } else {
      retire.reset();
    }
    LM_TRY(del.bind(1, std::string_view(path)));
    if (LM_TRY(del.step())) {
      out.removed_file_ids.push_back(del.column_int64(0));
      // A retired row carries the thumbnail's name on in `retired_files`, so only rows deleted
      // outright can free one.
      if (!retired && !del.is_null(1)) deleted_thumbs.emplace_back(del.column_text(1));
    }
    del.reset();
  }
  // Checked after the loop: if two deleted rows share a thumbnail, a check right after the first
  // deletion would still find the second row naming it.
  out.unused_thumbs = LM_TRY(unused_thumbs(db, std::move(deleted_thumbs)));
  LM_TRY(tx.commit());
  return out;
}

Result<std::vector<std::string>> purge_retired(Database& db, int64_t before) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  std::vector<std::string> thumbs;
  {
    Statement purge = LM_TRY(db.prepare(kPurgeRetired));
    LM_TRY(purge.bind(1, before));
    // Runs to the last returned row before any thumbnail is checked, so that purged rows do not
    // count as users. The inner scope ends the statement before the commit.
    while (LM_TRY(purge.step())) {
      if (!purge.is_null(0)) thumbs.emplace_back(purge.column_text(0));
    }
  }
  std::vector<std::string> unused = LM_TRY(unused_thumbs(db, std::move(thumbs)));
  LM_TRY(tx.commit());
  return unused;
}

// Changes only folder_id; the rows keep their paths, ids and chunks. A caller that needs all or
// nothing has to provide the transaction around the call.
Result<void> move_paths_to_folder(Database& db, std::span<const std::string> paths,
                                  std::string_view folder_id) {
  Statement move = LM_TRY(db.prepare(kMoveToFolder));
  for (const std::string& path : paths) {
    LM_TRY(move.bind(1, std::string_view(path)));
    LM_TRY(move.bind(2, folder_id));
    LM_TRY(move.run());
  }
  return {};
}

Result<void> delete_skipped_rows(Database& db, std::string_view folder_id) {
  return run_for_folder(db, kDeleteSkipped, folder_id);
}

// Deletes and inserts in one transaction, so an error halfway leaves the folder's earlier list in
// place. An empty `rows` simply clears the list.
Result<void> replace_skipped_rows(Database& db, std::string_view folder_id,
                                  std::span<const SkippedRow> rows, int64_t seen_at) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  LM_TRY(delete_skipped_rows(db, folder_id));
  Statement insert = LM_TRY(db.prepare(kInsertSkipped));
  for (const SkippedRow& row : rows) {
    LM_TRY(insert.bind(1, folder_id));
    LM_TRY(insert.bind(2, std::string_view(row.path)));
    LM_TRY(insert.bind(3, std::string_view(row.name)));
    LM_TRY(insert.bind(4, std::string_view(row.reason)));
    LM_TRY(insert.bind(5, seen_at));
    LM_TRY(insert.run());
  }
  return tx.commit();
}

Result<std::vector<FolderDevice>> folder_devices(Database& db, std::string_view folder_id) {
  Statement st = LM_TRY(db.prepare(kSelectFolderDevices));
  LM_TRY(st.bind(1, folder_id));
  std::vector<FolderDevice> out;
  while (LM_TRY(st.step())) {
    // Reverses the cast made when storing: SQLite integers are signed 64-bit, so a device number
    // above 2^63 - 1 is stored as a negative value, for example 18446744073709551615 as -1, and
    // this cast restores it.
    out.push_back({std::string(st.column_text(0)), static_cast<uint64_t>(st.column_int64(1))});
  }
  return out;
}

// Rows go in with INSERT OR REPLACE, so where two of them collide on a uniqueness constraint the
// later one wins and the call does not fail.
Result<void> replace_folder_devices(Database& db, std::string_view folder_id,
                                    std::span<const FolderDevice> rows) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  LM_TRY(run_for_folder(db, kDeleteFolderDevices, folder_id));
  Statement insert = LM_TRY(db.prepare(kInsertFolderDevice));
  for (const FolderDevice& row : rows) {
    LM_TRY(insert.bind(1, folder_id));
    LM_TRY(insert.bind(2, std::string_view(row.path)));
    LM_TRY(insert.bind(3, static_cast<int64_t>(row.device)));
    LM_TRY(insert.run());
  }
  return tx.commit();
}

Result<void> store_read_text(Database& db, std::string_view path,
                             const std::optional<std::string>& text, bool text_read) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  // Without a text the chunks keep what they have; an empty string, in contrast, is written. The
  // `text_read` flag is set in both cases.
  if (text) {
    Statement set = LM_TRY(db.prepare(kSetChunkText));
    LM_TRY(set.bind(1, path));
    LM_TRY(set.bind(2, std::string_view(*text)));
    LM_TRY(set.run());
  }
  Statement flag = LM_TRY(db.prepare(kSetTextRead));
  LM_TRY(flag.bind(1, path));
  LM_TRY(flag.bind(2, int64_t{text_read ? 1 : 0}));
  LM_TRY(flag.run());
  return tx.commit();
}

// Refreshes the size and times only, leaving hash, model, thumbnail and chunks as they are, so it
// suits a file whose earlier results still hold. A path without a row updates nothing and is no
// error.
Result<void> touch_file(Database& db, std::string_view path, uint64_t size, int64_t modified,
                        int64_t indexed_at) {
  Statement st = LM_TRY(db.prepare(kTouchFile));
  LM_TRY(st.bind(1, path));
  LM_TRY(st.bind(2, static_cast<int64_t>(size)));
  LM_TRY(st.bind(3, modified));
  LM_TRY(st.bind(4, indexed_at));
  return st.run();
}

Result<void> set_thumb(Database& db, int64_t file_id, std::string_view thumb) {
  Statement st = LM_TRY(db.prepare(kSetThumb));
  LM_TRY(st.bind(1, file_id));
  LM_TRY(st.bind(2, thumb));
  return st.run();
}

// An unknown id and a row without a thumbnail both give nullopt.
Result<std::optional<std::string>> thumb_by_id(Database& db, int64_t file_id) {
  Statement st = LM_TRY(db.prepare(kThumbById));
  LM_TRY(st.bind(1, file_id));
  if (!LM_TRY(st.step())) return std::optional<std::string>();
  return st.column_optional_text(0);
}

// Looks at the kind alone, so a video whose indexing failed counts as well.
Result<bool> holds_video(Database& db, std::string_view path) {
  Statement st = LM_TRY(db.prepare(kHoldsVideo));
  LM_TRY(st.bind(1, path));
  return st.step();
}

// Either all hashes are stored or none; a path without a row is passed over.
Result<void> store_hashes(Database& db,
                          std::span<const std::pair<std::string, std::string>> hashes) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  Statement st = LM_TRY(db.prepare(kSetHash));
  for (const auto& [path, hash] : hashes) {
    LM_TRY(st.bind(1, std::string_view(path)));
    LM_TRY(st.bind(2, std::string_view(hash)));
    LM_TRY(st.run());
  }
  return tx.commit();
}

Result<void> mark_upright(Database& db, std::span<const std::string> paths) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  Statement st = LM_TRY(db.prepare(kMarkUpright));
  for (const std::string& path : paths) {
    LM_TRY(st.bind(1, std::string_view(path)));
    LM_TRY(st.run());
  }
  return tx.commit();
}

// The condition `upright < 2` covers both the unchecked state 0 and the awaiting-redo state 1, and
// a folder with many such rows is listed once.
Result<std::vector<std::string>> folders_not_upright(Database& db) {
  Statement st = LM_TRY(db.prepare(kFoldersNotUpright));
  std::vector<std::string> ids;
  while (LM_TRY(st.step())) ids.emplace_back(st.column_text(0));
  return ids;
}

Result<std::vector<StoreEntry>> chunk_vectors_of_file(Database& db, int64_t file_id) {
  Statement st = LM_TRY(db.prepare(kChunkVectorsOfFile));
  LM_TRY(st.bind(1, file_id));
  std::vector<StoreEntry> entries;
  while (LM_TRY(st.step())) entries.push_back(LM_TRY(chunk_vector_row(st)));
  return entries;
}

// Only lists candidates. For a live one the caller decides between moving and copying, by the
// ReuseSource it passes to take_over, and path and folder_id are filled in to help with that.
// Retired rows come first, so a caller that walks the list in order tries them before live ones.
Result<std::vector<ReuseCandidate>> reuse_candidates(Database& db, const ReuseQuery& query) {
  // Positions 1 to 6 mean the same in both candidate queries; a parameter added to one must be
  // added to the other. `sampled` becomes ?5, which turns on the comparison with `modified`.
  auto bind_query = [&](Statement& st) -> Result<void> {
    LM_TRY(st.bind(1, std::string_view(query.hash)));
    LM_TRY(st.bind(2, std::string_view(query.kind)));
    LM_TRY(st.bind(3, std::string_view(query.model)));
    LM_TRY(st.bind(4, std::string_view(query.detail)));
    LM_TRY(st.bind(5, int64_t{query.sampled ? 1 : 0}));
    return st.bind(6, query.modified);
  };
  std::vector<ReuseCandidate> out;
  Statement retired = LM_TRY(db.prepare(kRetiredCandidates));
  LM_TRY(bind_query(retired));
  while (LM_TRY(retired.step())) {
    out.push_back({ReuseCandidate::Kind::kRetired, retired.column_int64(0), {}, {}});
  }
  Statement live = LM_TRY(db.prepare(kLiveCandidates));
  LM_TRY(bind_query(live));
  while (LM_TRY(live.step())) {
    out.push_back({ReuseCandidate::Kind::kLive, live.column_int64(0),
                   std::string(live.column_text(1)), std::string(live.column_text(2))});
  }
  return out;
}

// Writes the target row from the source's columns, clears the target's old dependents, attaches
// the source's, and finally deletes the source unless it is copied. The source must be a different
// row from the one at target.path, since clearing the target comes before the source's chunks are
// read.
Result<std::optional<ReusedRow>> take_over(Database& db, ReuseSource kind, int64_t source_id,
                                           const ReuseTarget& target) {
  // Moved and copied sources are both live rows in `files`, so this one flag selects the table and
  // the matching SQL for all later steps.
  const bool retired = kind == ReuseSource::kRetired;
  const std::string source_table = retired ? "retired_files" : "files";
  Transaction tx = LM_TRY(Transaction::begin(db));
  int64_t target_id = 0;
  {
    Statement insert =
        LM_TRY(db.prepare(std::string(kTakeOverColumns) + source_table + kTakeOverConflict));
    LM_TRY(insert.bind(1, source_id));
    LM_TRY(insert.bind(2, std::string_view(target.folder_id)));
    LM_TRY(insert.bind(3, std::string_view(target.path)));
    LM_TRY(insert.bind(4, std::string_view(target.name)));
    LM_TRY(insert.bind(5, static_cast<int64_t>(target.size)));
    LM_TRY(insert.bind(6, target.modified));
    // No replacement thumbnail is given, so COALESCE falls back to the source's name. After a copy
    // two rows name the same thumbnail, which is why its use is checked before it is reported as
    // unused.
    LM_TRY(insert.bind_null(7));
    LM_TRY(insert.bind(8, target.indexed_at));
    LM_TRY(insert.bind(9, std::string_view(target.hash)));
    LM_TRY(insert.bind(10, int64_t{kind == ReuseSource::kCopy ? 1 : 0}));
    // The source went away since it was chosen: nothing to reuse, and the transaction is
    // dropped with whatever it had not yet done.
    if (!LM_TRY(insert.step())) return std::optional<ReusedRow>();
    target_id = insert.column_int64(0);
  }
  for (const char* sql : kClearTarget) {
    Statement st = LM_TRY(db.prepare(sql));
    LM_TRY(st.bind(1, target_id));
    LM_TRY(st.run());
  }
  // Faces, dismissals and tracks can have only one owner, so they change hands when the source
  // goes away. A copy leaves them and the favorite with the source, which lives on, and the target
  // starts with faces_ver 0.
  if (kind != ReuseSource::kCopy) {
    for (const char* sql : retired ? kRetiredRepoint : kMovedRepoint) {
      LM_TRY(run_pair(db, sql, source_id, target_id));
    }
    LM_TRY(run_pair(db, std::string(kFavoriteInsert) + (retired ? kRetiredFavorite : kLiveFavorite),
                    source_id, target_id));
  }
  // Chunks are inserted as new rows for all three kinds, in the source's order, so they get new
  // ids even on a move. The caller must not rely on chunk ids it held for the source.
  LM_TRY(run_pair(db, std::string(kChunkInsert) + (retired ? kRetiredChunks : kLiveChunks),
                  source_id, target_id));
  // Has to come last, because the favorite and chunk queries above still read the source's rows.
  if (kind != ReuseSource::kCopy) {
    Statement del = LM_TRY(db.prepare("DELETE FROM " + source_table + " WHERE id = ?1"));
    LM_TRY(del.bind(1, source_id));
    LM_TRY(del.run());
  }
  // Read back from the row inside the transaction, so the result shows what the upsert actually
  // stored.
  ReusedRow out{target_id, LM_TRY(thumb_by_id(db, target_id))};
  LM_TRY(tx.commit());
  return out;
}

// Reads by position, so the indexes must follow the column order of kExistingRows. It only reads
// the current row; stepping is left to the caller.
ExistingRow existing_row(const Statement& row) {
  ExistingRow r;
  r.path = std::string(row.column_text(0));
  r.size = static_cast<uint64_t>(row.column_int64(1));
  r.modified = row.column_int64(2);
  r.model = row.column_optional_text(3);
  r.detail = row.column_optional_text(4);
  r.failed = row.column_int64(5) != 0;
  r.fail_reason = row.column_optional_text(6);
  r.folder_id = std::string(row.column_text(7));
  r.hash = row.column_optional_text(8);
  // NULL leaves text_read unset, which keeps "never recorded" apart from a recorded false.
  if (!row.is_null(9)) r.text_read = row.column_int64(9) != 0;
  r.upright = static_cast<UprightState>(row.column_int64(10));
  return r;
}

// The query has no ORDER BY, so callers must not depend on the order of the rows.
Result<std::vector<ExistingRow>> existing_rows(Database& db, std::string_view prefix) {
  Statement st = LM_TRY(db.prepare(kExistingRows));
  LM_TRY(st.bind(1, prefix));
  std::vector<ExistingRow> rows;
  while (LM_TRY(st.step())) rows.push_back(existing_row(st));
  return rows;
}

}  // namespace lumetra::index::db
