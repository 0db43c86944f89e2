#include "library/db_schema.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "library/fts_rank.h"
#include "library/store.h"

namespace lumetra::index::db {
namespace {

namespace fs = std::filesystem;

// Run on every open, whatever the version. Tables carry only their created columns; the columns
// added later come from kAddedColumns, so a new and a migrated database end up alike.
constexpr const char* kCreateSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  folder_id TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  thumb TEXT,
  failed INTEGER NOT NULL DEFAULT 0,
  indexed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS files_folder ON files (folder_id);

CREATE TABLE IF NOT EXISTS skipped (
  folder_id TEXT NOT NULL,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  reason TEXT NOT NULL,
  seen_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS skipped_folder ON skipped (folder_id);

CREATE TABLE IF NOT EXISTS folder_devices (
  folder_id TEXT NOT NULL,
  path TEXT NOT NULL,
  device INTEGER NOT NULL,
  PRIMARY KEY (folder_id, path)
);

CREATE TABLE IF NOT EXISTS retired_files (
  id INTEGER PRIMARY KEY,
  hash TEXT NOT NULL,
  kind TEXT NOT NULL,
  model TEXT,
  detail TEXT,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  thumb TEXT,
  duration INTEGER,
  retired_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS retired_hash ON retired_files (hash);

CREATE TABLE IF NOT EXISTS retired_chunks (
  retired_id INTEGER NOT NULL REFERENCES retired_files (id) ON DELETE CASCADE,
  page INTEGER,
  time_ms INTEGER,
  text TEXT,
  embedding BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS retired_chunks_file ON retired_chunks (retired_id);

CREATE TABLE IF NOT EXISTS chunks (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
  page INTEGER,
  text TEXT,
  embedding BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS chunks_file ON chunks (file_id);

CREATE TABLE IF NOT EXISTS favorites (
  file_id INTEGER PRIMARY KEY REFERENCES files (id) ON DELETE CASCADE,
  added_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS faces (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER REFERENCES files (id) ON DELETE CASCADE,
  retired_id INTEGER REFERENCES retired_files (id) ON DELETE CASCADE,
  time_ms INTEGER,
  track_id INTEGER,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL,
  score REAL NOT NULL,
  quality REAL NOT NULL,
  tier TEXT NOT NULL,
  embedding BLOB NOT NULL
);

CREATE TABLE IF NOT EXISTS people (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  cover_face_id INTEGER REFERENCES faces (id) ON DELETE SET NULL,
  hidden INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS person_refs (
  person_id INTEGER NOT NULL REFERENCES people (id) ON DELETE CASCADE,
  face_id INTEGER NOT NULL REFERENCES faces (id) ON DELETE CASCADE,
  PRIMARY KEY (person_id, face_id)
);
CREATE INDEX IF NOT EXISTS person_refs_face ON person_refs (face_id);

CREATE TABLE IF NOT EXISTS face_rejections (
  face_id INTEGER NOT NULL REFERENCES faces (id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES people (id) ON DELETE CASCADE,
  PRIMARY KEY (face_id, person_id)
);
CREATE INDEX IF NOT EXISTS face_rejections_person ON face_rejections (person_id);

CREATE TABLE IF NOT EXISTS rescued_faces (
  name TEXT NOT NULL,
  hidden INTEGER NOT NULL,
  hash TEXT NOT NULL,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL
);

CREATE TABLE IF NOT EXISTS face_tracks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id INTEGER REFERENCES files (id) ON DELETE CASCADE,
  retired_id INTEGER REFERENCES retired_files (id) ON DELETE CASCADE,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS face_tracks_file ON face_tracks (file_id);
CREATE INDEX IF NOT EXISTS face_tracks_retired ON face_tracks (retired_id);

CREATE TABLE IF NOT EXISTS face_dismissals (
  file_id INTEGER REFERENCES files (id) ON DELETE CASCADE,
  retired_id INTEGER REFERENCES retired_files (id) ON DELETE CASCADE,
  x REAL NOT NULL,
  y REAL NOT NULL,
  w REAL NOT NULL,
  h REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS face_dismissals_file ON face_dismissals (file_id);
CREATE INDEX IF NOT EXISTS face_dismissals_retired ON face_dismissals (retired_id);

CREATE INDEX IF NOT EXISTS faces_file ON faces (file_id);
CREATE INDEX IF NOT EXISTS faces_retired ON faces (retired_id);

-- What the last similar-shot scan kept (db_similar.h): derived from the vectors, never a
-- user's decision, so no row of files holds on to it.
CREATE TABLE IF NOT EXISTS similar_basis (
  id INTEGER PRIMARY KEY,
  basis TEXT NOT NULL,
  generation INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS similar_scanned (
  file_id INTEGER PRIMARY KEY,
  vector_key INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS similar_pairs (
  a INTEGER NOT NULL,
  b INTEGER NOT NULL,
  PRIMARY KEY (a, b)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS similar_pairs_b ON similar_pairs (b);

CREATE TABLE IF NOT EXISTS faces_gone (id INTEGER PRIMARY KEY);
CREATE TRIGGER IF NOT EXISTS faces_gone_insert AFTER DELETE ON faces BEGIN
  INSERT OR IGNORE INTO faces_gone (id) VALUES (old.id);
END;

-- The state of the chunk vectors that the vector file beside the database is stamped with: a
-- random nonce of this library and a generation that every change of a chunk row, or of the kind
-- its store row copies, raises in the transaction that makes it.
CREATE TABLE IF NOT EXISTS vector_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  nonce INTEGER NOT NULL,
  generation INTEGER NOT NULL
);
INSERT OR IGNORE INTO vector_state (id, nonce, generation) VALUES (1, random(), 0);
CREATE TRIGGER IF NOT EXISTS vector_state_chunk_insert AFTER INSERT ON chunks BEGIN
  UPDATE vector_state SET generation = generation + 1;
END;
CREATE TRIGGER IF NOT EXISTS vector_state_chunk_delete AFTER DELETE ON chunks BEGIN
  UPDATE vector_state SET generation = generation + 1;
END;
CREATE TRIGGER IF NOT EXISTS vector_state_chunk_update AFTER UPDATE ON chunks BEGIN
  UPDATE vector_state SET generation = generation + 1;
END;
CREATE TRIGGER IF NOT EXISTS vector_state_kind_update AFTER UPDATE OF kind ON files
WHEN old.kind IS NOT new.kind BEGIN
  UPDATE vector_state SET generation = generation + 1;
END;

CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5 (
  text,
  content = 'chunks',
  content_rowid = 'id',
  tokenize = 'unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS chunks_fts_insert AFTER INSERT ON chunks
WHEN new.text IS NOT NULL BEGIN
  INSERT INTO chunks_fts (rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS chunks_fts_delete AFTER DELETE ON chunks
WHEN old.text IS NOT NULL BEGIN
  INSERT INTO chunks_fts (chunks_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER IF NOT EXISTS chunks_fts_update AFTER UPDATE OF text ON chunks BEGIN
  INSERT INTO chunks_fts (chunks_fts, rowid, text)
    SELECT 'delete', old.id, old.text WHERE old.text IS NOT NULL;
  INSERT INTO chunks_fts (rowid, text) SELECT new.id, new.text WHERE new.text IS NOT NULL;
END;
)sql";

constexpr const char* kUserVersion = "PRAGMA user_version";
constexpr const char* kSetUserVersion = "PRAGMA user_version = 17";
constexpr const char* kColumnExists = "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2";

// Vectors of a library from before chunks move into chunks rows of their own.
constexpr const char* kMoveFileEmbeddings = R"sql(
INSERT INTO chunks (file_id, embedding)
  SELECT id, embedding FROM files WHERE embedding IS NOT NULL;
ALTER TABLE files DROP COLUMN embedding;
)sql";

struct AddedColumn {
  const char* table;
  const char* column;
  const char* statement;
};

// In this order, so that migrated tables end with the same column order as new ones.
constexpr std::array<AddedColumn, 20> kAddedColumns = {{
    {"files", "model", "ALTER TABLE files ADD COLUMN model TEXT"},
    {"files", "detail", "ALTER TABLE files ADD COLUMN detail TEXT"},
    {"files", "duration", "ALTER TABLE files ADD COLUMN duration INTEGER"},
    {"chunks", "time_ms", "ALTER TABLE chunks ADD COLUMN time_ms INTEGER"},
    {"files", "fail_reason", "ALTER TABLE files ADD COLUMN fail_reason TEXT"},
    {"files", "hash", "ALTER TABLE files ADD COLUMN hash TEXT"},
    {"files", "text_read", "ALTER TABLE files ADD COLUMN text_read INTEGER"},
    {"retired_files", "favorite_at", "ALTER TABLE retired_files ADD COLUMN favorite_at INTEGER"},
    {"files", "faces_ver", "ALTER TABLE files ADD COLUMN faces_ver INTEGER NOT NULL DEFAULT 0"},
    {"retired_files", "faces_ver",
     "ALTER TABLE retired_files ADD COLUMN faces_ver INTEGER NOT NULL DEFAULT 0"},
    {"faces", "person_id",
     "ALTER TABLE faces ADD COLUMN person_id INTEGER REFERENCES people(id) ON DELETE SET NULL"},
    {"faces", "assigned_by", "ALTER TABLE faces ADD COLUMN assigned_by TEXT"},
    {"faces", "suggested_id",
     "ALTER TABLE faces ADD COLUMN suggested_id INTEGER REFERENCES people(id) ON DELETE SET NULL"},
    {"faces", "suggested_score", "ALTER TABLE faces ADD COLUMN suggested_score REAL"},
    {"faces", "grouped", "ALTER TABLE faces ADD COLUMN grouped INTEGER NOT NULL DEFAULT 0"},
    {"faces", "manual", "ALTER TABLE faces ADD COLUMN manual INTEGER NOT NULL DEFAULT 0"},
    {"files", "upright", "ALTER TABLE files ADD COLUMN upright INTEGER NOT NULL DEFAULT 2"},
    {"retired_files", "upright",
     "ALTER TABLE retired_files ADD COLUMN upright INTEGER NOT NULL DEFAULT 2"},
    {"rescued_faces", "upright",
     "ALTER TABLE rescued_faces ADD COLUMN upright INTEGER NOT NULL DEFAULT 2"},
    {"retired_files", "text_read", "ALTER TABLE retired_files ADD COLUMN text_read INTEGER"},
}};

// Before version 16 the decoders gave a photo's stored pixels, whatever its orientation: every
// photo row's thumbnail, vectors, text, size and boxes may be sideways until a scan has read the
// photo's orientation. Failed rows hold none of these; a rescued name does not say the kind of its
// file, and only a photo's turn ever changes it.
constexpr const char* kMarkPhotosUnchecked = R"sql(
UPDATE files SET upright = 0 WHERE kind = 'image' AND failed = 0;
UPDATE retired_files SET upright = 0 WHERE kind = 'image';
UPDATE rescued_faces SET upright = 0;
)sql";

constexpr const char* kCreateAddedIndexes = R"sql(
CREATE INDEX IF NOT EXISTS files_hash ON files (hash);
CREATE INDEX IF NOT EXISTS faces_person ON faces (person_id);
CREATE INDEX IF NOT EXISTS faces_suggested ON faces (suggested_id);
CREATE INDEX IF NOT EXISTS faces_track ON faces (track_id);
CREATE INDEX IF NOT EXISTS files_not_upright ON files (folder_id) WHERE upright < 2;
)sql";

// The status strip asks for every folder's counts many times a minute while indexing runs, on
// the window's thread: counting 100,000 rows at each call stalls the window. Triggers keep one
// tally row per folder, failed value, video or not, model and detail (NULL stored as '', which
// names no model or detail either) with its files and the faces on them, so the counts read a few
// rows. A file's delete subtracts its faces before the cascade removes them: by the time the
// faces' own trigger runs the file is gone, so that trigger finds no tally to change.
// files_folder_indexed answers each folder's latest indexed_at from the index alone;
// files_failed_issues and skipped_seen hold what the health list reads, newest first, so its
// page of the newest problems merges the two in order and stops at the limit without a sort.
#define LM_TALLY_KEY(row)                                                               \
  "folder_id = " row ".folder_id AND failed = " row ".failed AND video = (" row         \
  ".kind = 'video') AND model = COALESCE(" row ".model, '') AND detail = COALESCE(" row \
  ".detail, '')"
#define LM_TALLY_ADD(row, faces)                                                        \
  "INSERT INTO folder_tallies (folder_id, failed, video, model, detail, files, faces) " \
  "VALUES (" row ".folder_id, " row ".failed, " row ".kind = 'video', COALESCE(" row    \
  ".model, ''), COALESCE(" row ".detail, ''), 1, " faces                                \
  ") ON CONFLICT DO UPDATE SET files = files + 1, faces = faces + excluded.faces;\n"
#define LM_TALLY_REMOVE(row, faces)                                                             \
  "UPDATE folder_tallies SET files = files - 1, faces = faces - " faces " WHERE " LM_TALLY_KEY( \
      row) ";\nDELETE FROM folder_tallies WHERE files <= 0 AND " LM_TALLY_KEY(row) ";\n"
#define LM_FILE_FACES(row) "(SELECT COUNT(*) FROM faces WHERE file_id = " row ".id)"
#define LM_FACE_TALLY(row, delta)                                                        \
  "UPDATE folder_tallies SET faces = faces " delta                                       \
  " WHERE (folder_id, failed, video, model, detail) = (SELECT folder_id, failed, "       \
  "kind = 'video', COALESCE(model, ''), COALESCE(detail, '') FROM files WHERE id = " row \
  ".file_id);\n"
constexpr const char* kCreateStatusSchema =
    "CREATE TABLE IF NOT EXISTS folder_tallies (\n"
    "  folder_id TEXT NOT NULL,\n"
    "  failed INTEGER NOT NULL,\n"
    "  video INTEGER NOT NULL,\n"
    "  model TEXT NOT NULL,\n"
    "  detail TEXT NOT NULL,\n"
    "  files INTEGER NOT NULL,\n"
    "  faces INTEGER NOT NULL,\n"
    "  PRIMARY KEY (folder_id, failed, video, model, detail)\n"
    ") WITHOUT ROWID;\n"
    "CREATE INDEX IF NOT EXISTS files_folder_indexed ON files (folder_id, indexed_at);\n"
    "CREATE INDEX IF NOT EXISTS files_failed_issues ON files "
    "(failed, indexed_at DESC, path, name, folder_id, fail_reason) WHERE failed = 1;\n"
    "CREATE INDEX IF NOT EXISTS skipped_seen ON skipped (seen_at DESC, path, name, folder_id, "
    "reason);\n"
    "CREATE TRIGGER IF NOT EXISTS folder_tallies_file_insert AFTER INSERT ON files BEGIN\n"
    LM_TALLY_ADD("new", LM_FILE_FACES("new")) "END;\n"
    "CREATE TRIGGER IF NOT EXISTS folder_tallies_file_delete BEFORE DELETE ON files BEGIN\n"
    LM_TALLY_REMOVE("old", LM_FILE_FACES("old")) "END;\n"
    "CREATE TRIGGER IF NOT EXISTS folder_tallies_file_update "
    "AFTER UPDATE OF folder_id, failed, kind, model, detail ON files\n"
    "WHEN old.folder_id IS NOT new.folder_id OR old.failed IS NOT new.failed "
    "OR (old.kind = 'video') IS NOT (new.kind = 'video') "
    "OR COALESCE(old.model, '') IS NOT COALESCE(new.model, '') "
    "OR COALESCE(old.detail, '') IS NOT COALESCE(new.detail, '') BEGIN\n"
    LM_TALLY_REMOVE("old", LM_FILE_FACES("old")) LM_TALLY_ADD("new", LM_FILE_FACES("new")) "END;\n"
    "CREATE TRIGGER IF NOT EXISTS folder_tallies_face_insert AFTER INSERT ON faces "
    "WHEN new.file_id IS NOT NULL BEGIN\n" LM_FACE_TALLY("new", "+ 1") "END;\n"
    "CREATE TRIGGER IF NOT EXISTS folder_tallies_face_delete AFTER DELETE ON faces "
    "WHEN old.file_id IS NOT NULL BEGIN\n" LM_FACE_TALLY("old", "- 1") "END;\n"
    "CREATE TRIGGER IF NOT EXISTS folder_tallies_face_update AFTER UPDATE OF file_id ON faces "
    "WHEN old.file_id IS NOT new.file_id BEGIN\n"
    LM_FACE_TALLY("old", "- 1") LM_FACE_TALLY("new", "+ 1") "END;\n";
#undef LM_FACE_TALLY
#undef LM_FILE_FACES
#undef LM_TALLY_REMOVE
#undef LM_TALLY_ADD
#undef LM_TALLY_KEY

// Tallies of a library from before they were kept: counted once from its rows.
constexpr const char* kFillFolderTallies = R"sql(
DELETE FROM folder_tallies;
INSERT INTO folder_tallies (folder_id, failed, video, model, detail, files, faces)
  SELECT f.folder_id, f.failed, f.kind = 'video', COALESCE(f.model, ''), COALESCE(f.detail, ''),
         COUNT(*), SUM((SELECT COUNT(*) FROM faces WHERE file_id = f.id))
  FROM files f GROUP BY 1, 2, 3, 4, 5;
)sql";

constexpr const char* kCountTallyTriggers =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
    "'folder\\_tallies\\_%' "
    "ESCAPE '\\'";
constexpr int64_t kTallyTriggers = 6;

// File names for the search's name matches: a trigram index answers "which names hold this
// text" without reading every files row. It only narrows the candidates; the search still tests
// each candidate with LIKE, so its answers are LIKE's. Kept out of kCreateSchema, like the
// tallies, so that a restored library (whose triggers a restore drops) is seen to lack the
// triggers and gets its index rebuilt from the files rows.
constexpr const char* kCreateNameSchema = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS file_names USING fts5 (
  name,
  content = 'files',
  content_rowid = 'id',
  tokenize = 'trigram'
);
CREATE TRIGGER IF NOT EXISTS file_names_insert AFTER INSERT ON files BEGIN
  INSERT INTO file_names (rowid, name) VALUES (new.id, new.name);
END;
CREATE TRIGGER IF NOT EXISTS file_names_delete AFTER DELETE ON files BEGIN
  INSERT INTO file_names (file_names, rowid, name) VALUES ('delete', old.id, old.name);
END;
CREATE TRIGGER IF NOT EXISTS file_names_update AFTER UPDATE OF id, name ON files
WHEN old.id IS NOT new.id OR old.name IS NOT new.name BEGIN
  INSERT INTO file_names (file_names, rowid, name) VALUES ('delete', old.id, old.name);
  INSERT INTO file_names (rowid, name) VALUES (new.id, new.name);
END;
)sql";
constexpr const char* kRebuildFileNames = "INSERT INTO file_names (file_names) VALUES ('rebuild')";
constexpr const char* kCountNameTriggers =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
    "('file_names_insert', 'file_names_delete', 'file_names_update')";
constexpr int64_t kNameTriggers = 3;

constexpr const char* kRebuildFullText = "INSERT INTO chunks_fts (chunks_fts) VALUES ('rebuild')";
constexpr const char* kSelectChunkEmbeddings = "SELECT id, embedding FROM chunks";
constexpr const char* kUpdateChunkVector = "UPDATE chunks SET embedding = ?1 WHERE id = ?2";
constexpr const char* kVacuum = "VACUUM";

// The marker of an owed compaction; none for an in-memory database.
fs::path vacuum_marker(const Database& db) {
  std::string name = db.file_name();
  if (name.empty()) return {};
  return fs::path(name + std::string(kVacuumPendingSuffix));
}

// Compacts the file. A failure is not the migration's: the library is sound, only larger than
// it needs to be, so the marker stays for the next open to try again.
void vacuum_or_defer(Database& db) {
  fs::path marker = vacuum_marker(db);
  if (db.exec(kVacuum)) {
    std::error_code ec;
    if (!marker.empty()) fs::remove(marker, ec);
    return;
  }
  if (!marker.empty()) std::ofstream(marker).close();  // best effort: at worst no retry
}

// A library whose tally triggers are gone (a restore drops every trigger of the archived
// database before it is opened) gets them back and its tallies counted again from its rows, as
// nothing kept them in step meanwhile.
Result<void> restore_folder_tallies(Database& db) {
  Statement count = LM_TRY(db.prepare(kCountTallyTriggers));
  LM_TRY(count.step());
  if (count.column_int64(0) == kTallyTriggers) return {};
  Transaction tx = LM_TRY(Transaction::begin(db));
  LM_TRY(db.exec(kCreateStatusSchema));
  LM_TRY(db.exec(kFillFolderTallies));
  return tx.commit();
}

// The same for the file-name index: triggers put back and the index built anew from the files
// rows, which are what it must answer for.
Result<void> restore_file_names(Database& db) {
  Statement count = LM_TRY(db.prepare(kCountNameTriggers));
  LM_TRY(count.step());
  if (count.column_int64(0) == kNameTriggers) return {};
  Transaction tx = LM_TRY(Transaction::begin(db));
  LM_TRY(db.exec(kCreateNameSchema));
  LM_TRY(db.exec(kRebuildFileNames));
  return tx.commit();
}

// The migration of a database at version `version`, in one transaction; returns the number of
// vectors rewritten.
Result<size_t> migrate_columns(Database& db, int64_t version) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  if (version < 1 && LM_TRY(column_exists(db, "files", "embedding"))) {
    LM_TRY(db.exec(kMoveFileEmbeddings));
  }
  for (const AddedColumn& added : kAddedColumns) {
    if (!LM_TRY(column_exists(db, added.table, added.column))) LM_TRY(db.exec(added.statement));
  }
  LM_TRY(db.exec(kCreateAddedIndexes));
  size_t rewritten = 0;
  if (version <= 3) rewritten = LM_TRY(reencode_vectors(db));
  if (version <= 4) LM_TRY(db.exec(kRebuildFullText));
  if (version <= 15) LM_TRY(db.exec(kMarkPhotosUnchecked));
  LM_TRY(db.exec(kCreateStatusSchema));
  LM_TRY(db.exec(kFillFolderTallies));
  LM_TRY(db.exec(kCreateNameSchema));
  LM_TRY(db.exec(kRebuildFileNames));
  LM_TRY(db.exec(kSetUserVersion));
  LM_TRY(tx.commit());
  return rewritten;
}

}  // namespace

Result<int64_t> user_version(Database& db) {
  Statement st = LM_TRY(db.prepare(kUserVersion));
  if (!LM_TRY(st.step())) return 0;
  return st.column_int64(0);
}

Result<bool> column_exists(Database& db, std::string_view table, std::string_view column) {
  Statement st = LM_TRY(db.prepare(kColumnExists));
  LM_TRY(st.bind(1, table));
  LM_TRY(st.bind(2, column));
  return st.step();
}

Result<size_t> reencode_vectors(Database& db) {
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> rows;
  {
    Statement select = LM_TRY(db.prepare(kSelectChunkEmbeddings));
    while (LM_TRY(select.step())) {
      std::span<const uint8_t> blob = LM_TRY(select.column_blob(1));
      rows.emplace_back(select.column_int64(0), std::vector<uint8_t>(blob.begin(), blob.end()));
    }
  }
  Statement update = LM_TRY(db.prepare(kUpdateChunkVector));
  for (const auto& [id, raw] : rows) {
    LM_TRY(update.bind_blob(1, store::encode_vector(store::reencode_raw_f32(raw))));
    LM_TRY(update.bind(2, id));
    LM_TRY(update.run());
  }
  return rows.size();
}

Result<void> migrate(Database& db) {
  LM_TRY(register_rank_function(db));
  LM_TRY(db.exec(kCreateSchema));
  int64_t version = LM_TRY(user_version(db));
  if (version >= kSchemaVersion) {
    LM_TRY(restore_folder_tallies(db));
    LM_TRY(restore_file_names(db));
    std::error_code ec;
    fs::path marker = vacuum_marker(db);
    if (!marker.empty() && fs::exists(marker, ec)) vacuum_or_defer(db);
    return {};
  }
  size_t rewritten = LM_TRY(migrate_columns(db, version));
  if (rewritten > 0) vacuum_or_defer(db);
  return {};
}

}  // namespace lumetra::index::db
