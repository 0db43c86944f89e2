/*
 * Builds library databases in temporary folders or in memory, opens or migrates them, and checks
 * the schema, rows and errors that result. Old libraries come about in two ways: early layouts are
 * written as raw SQL through open_raw, later ones are current databases with columns or indexes
 * dropped and user_version set back. Each is made in a block of its own, so that its connection is
 * closed before the file is opened again. After a migration, schema_of is compared with
 * fresh_schema, so an upgraded library must end up with the same tables and columns as a new one.
 * Other tests cover cascading deletes, moved thumbnail folders, error kinds and the loading of
 * vectors.
 */
#include "library/db.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "library/db_library.h"
#include "library/db_schema.h"
#include "library/db_untrusted.h"
#include "library/db_vectors.h"
#include "library/store.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index::db {
namespace {

namespace fs = std::filesystem;
using store::QuantizedVector;

// Test helpers: they abort the test on any database error.
Database open_raw(const fs::path& path) {
  // Database::open neither creates the schema nor migrates. Tests rely on that to write an old
  // layout, to call migrate themselves, and to look at a file after a failed migration without
  // starting another.
  Result<Database> db = Database::open(path.string());
  EXPECT_TRUE(db) << db.error().source().value_or("");
  // Old libraries are built statement by statement; waiting for the disk each time is slow.
  EXPECT_TRUE(db->exec("PRAGMA synchronous = OFF"));
  return std::move(*db);
}

// ASSERT macros need a function that returns void. A failure here leaves just this helper, so the
// calling test is marked failed but runs on.
void exec(Database& db, const std::string& sql) {
  Result<void> done = db.exec(sql.c_str());
  ASSERT_TRUE(done) << sql << ": " << done.error().source().value_or("");
}

// Returns the first column of each row, in the order the query gives them. A test that compares
// the result with a fixed list of several rows needs an ORDER BY.
std::vector<std::string> column_strings(Database& db, const std::string& sql) {
  Result<Statement> st = db.prepare(sql);
  EXPECT_TRUE(st) << sql;
  std::vector<std::string> out;
  while (st && *st->step()) out.emplace_back(st->column_text(0));
  return out;
}

// Reads the first column of the first row. A query without a row counts as a failure, so a check
// such as "cover_face_id IS NULL" cannot pass just because the table is empty.
int64_t scalar(Database& db, const std::string& sql) {
  Result<Statement> st = db.prepare(sql);
  EXPECT_TRUE(st) << sql;
  EXPECT_TRUE(st && *st->step()) << sql;
  return st ? st->column_int64(0) : -1;
}

// Lays the floats out one after another in the machine's byte order, without any header: 3 floats
// give 12 bytes. The check for an empty vector keeps memcpy from getting a null pointer, which is
// undefined even for a length of 0.
std::string raw_f32(const std::vector<float>& v) {
  std::string bytes(v.size() * sizeof(float), '\0');
  if (!v.empty()) std::memcpy(bytes.data(), v.data(), bytes.size());
  return bytes;
}

// The statement must take the id as ?1 and the blob as ?2. It can be an INSERT or an UPDATE; the
// version 0 test uses it for the latter.
void insert_blob(Database& db, const char* sql, int64_t id, const std::string& blob) {
  Result<Statement> st = db.prepare(sql);
  ASSERT_TRUE(st) << sql;
  ASSERT_TRUE(st->bind(1, id));
  ASSERT_TRUE(st->bind_blob(2, blob));
  ASSERT_TRUE(st->run()) << sql;
}

// Every table's columns with their declarations, the indexes and the triggers.
std::map<std::string, std::string> schema_of(Database& db) {
  // Maps "table chunks" to one string of its columns in table order, each as name, type, not-null
  // flag, default and key position. A column "id INTEGER PRIMARY KEY" becomes "id INTEGER 0 NULL
  // 1; ", so a changed type, default or column order shows up as a difference.
  std::map<std::string, std::string> out;
  for (const std::string& table : column_strings(
           db,
           "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    // quote() turns a missing default into the word NULL and an empty text default into two quote
    // marks, so the two stay distinct. "notnull" is in quotes because it is also an SQL keyword.
    Result<Statement> st = db.prepare(
        "SELECT name, type, \"notnull\", quote(dflt_value), pk FROM pragma_table_info(?1)");
    EXPECT_TRUE(st && st->bind(1, table));
    std::string cols;
    while (*st->step()) {
      for (int c = 0; c < 5; ++c) cols += std::string(st->column_text(c)) + (c < 4 ? " " : "; ");
    }
    out["table " + table] = cols;
  }
  // Indexes and triggers are entered by type and name with an empty value, so equal maps say
  // nothing about their bodies. Rows without sql are the indexes SQLite makes itself for UNIQUE
  // and PRIMARY KEY constraints.
  for (const std::string& name : column_strings(
           db,
           "SELECT type || ' ' || name FROM sqlite_schema WHERE type IN ('index', 'trigger') "
           "AND sql IS NOT NULL")) {
    out[name] = "";
  }
  return out;
}

std::string column_names(Database& db, const std::string& table) {
  std::string names;
  for (const std::string& n :
       column_strings(db, "SELECT name FROM pragma_table_info('" + table + "')")) {
    names += (names.empty() ? "" : " ") + n;
  }
  return names;
}

// The expected names are written out by hand, so a new table, column, index or trigger has to be
// added here as well. Columns are compared in table order.
TEST(SchemaTest, NewDatabaseHasTheWholeSchemaAtVersion17) {
  test::TempDir tmp;
  Result<Database> db = open_database(tmp.path() / "lumetra.db");
  ASSERT_TRUE(db);

  const std::map<std::string, std::string> tables = {
      {"files",
       "id folder_id path name kind size modified width height thumb failed indexed_at model "
       "detail duration fail_reason hash text_read faces_ver upright"},
      {"skipped", "folder_id path name reason seen_at"},
      {"folder_devices", "folder_id path device"},
      {"retired_files",
       "id hash kind model detail size modified width height thumb duration retired_at "
       "favorite_at faces_ver upright text_read"},
      {"retired_chunks", "retired_id page time_ms text embedding"},
      {"chunks", "id file_id page text embedding time_ms"},
      {"favorites", "file_id added_at"},
      {"faces",
       "id file_id retired_id time_ms track_id x y w h score quality tier embedding person_id "
       "assigned_by suggested_id suggested_score grouped manual"},
      {"people", "id name cover_face_id hidden created_at"},
      {"person_refs", "person_id face_id"},
      {"face_rejections", "face_id person_id"},
      {"rescued_faces", "name hidden hash x y w h upright"},
      {"face_tracks", "id file_id retired_id start_ms end_ms"},
      {"face_dismissals", "file_id retired_id x y w h"},
      {"faces_gone", "id"},
      {"similar_basis", "id basis generation"},
      {"similar_scanned", "file_id vector_key"},
      {"similar_pairs", "a b"},
      {"folder_tallies", "folder_id failed video model detail files faces"},
      {"chunks_fts", "text"},
      {"file_names", "name"},
      {"vector_state", "id nonce generation"},
  };
  // The full-text tables keep their data in shadow tables named after them, which are left out.
  // The patterns demand at least one more character after the stem, so chunks_fts and file_names
  // themselves are still counted.
  std::vector<std::string> found = column_strings(
      *db,
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND name NOT LIKE 'chunks_fts_%' AND name NOT LIKE 'file_names_%' ORDER BY name");
  // The count catches a table that the map lacks; the loop after it catches a table that is
  // missing from the database or has other columns.
  EXPECT_EQ(found.size(), tables.size());
  for (const auto& [table, columns] : tables) {
    EXPECT_EQ(column_names(*db, table), columns) << table;
  }

  std::vector<std::string> indexes = column_strings(
      *db, "SELECT name FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL ORDER BY name");
  EXPECT_EQ(indexes, (std::vector<std::string>{"chunks_file",
                                               "face_dismissals_file",
                                               "face_dismissals_retired",
                                               "face_rejections_person",
                                               "face_tracks_file",
                                               "face_tracks_retired",
                                               "faces_file",
                                               "faces_person",
                                               "faces_retired",
                                               "faces_suggested",
                                               "faces_track",
                                               "files_failed_issues",
                                               "files_folder",
                                               "files_folder_indexed",
                                               "files_hash",
                                               "files_not_upright",
                                               "person_refs_face",
                                               "retired_chunks_file",
                                               "retired_hash",
                                               "similar_pairs_b",
                                               "skipped_folder",
                                               "skipped_seen"}));
  std::vector<std::string> triggers =
      column_strings(*db, "SELECT name FROM sqlite_schema WHERE type = 'trigger' ORDER BY name");
  EXPECT_EQ(
      triggers,
      (std::vector<std::string>{
          "chunks_fts_delete", "chunks_fts_insert", "chunks_fts_update", "faces_gone_insert",
          "file_names_delete", "file_names_insert", "file_names_update",
          "folder_tallies_face_delete", "folder_tallies_face_insert", "folder_tallies_face_update",
          "folder_tallies_file_delete", "folder_tallies_file_insert", "folder_tallies_file_update",
          "vector_state_chunk_delete", "vector_state_chunk_insert", "vector_state_chunk_update",
          "vector_state_kind_update"}));
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), kSchemaVersion);
  // SQLite sets foreign key enforcement for each connection, so every open has to switch it on.
  // Without it the ON DELETE clauses would do nothing.
  EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(column_strings(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The marker file stands for a vacuum still owed after a migration; a new database owes none.
  EXPECT_FALSE(fs::exists(tmp.path() / ("lumetra.db" + std::string(kVacuumPendingSuffix))));

  // Opening again changes nothing.
  std::map<std::string, std::string> before = schema_of(*db);
  db->close();
  Result<Database> again = open_database(tmp.path() / "lumetra.db");
  ASSERT_TRUE(again);
  EXPECT_EQ(schema_of(*again), before);
}

// The tables of an old library as its version created them, before any column was added.
constexpr const char* kOldFilesTable = R"sql(
CREATE TABLE files (
  id INTEGER PRIMARY KEY, folder_id TEXT NOT NULL, path TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL, kind TEXT NOT NULL, size INTEGER NOT NULL, modified INTEGER NOT NULL,
  width INTEGER, height INTEGER, thumb TEXT, failed INTEGER NOT NULL DEFAULT 0,
  indexed_at INTEGER NOT NULL %EXTRA%);
)sql";
constexpr const char* kOldChunksTable = R"sql(
CREATE TABLE chunks (
  id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
  page INTEGER, text TEXT, embedding BLOB NOT NULL);
)sql";

// The extra columns go in right after the last fixed column, so a non-empty text must begin with a
// comma, as in ", embedding BLOB". The 7 is the length of the placeholder; an empty text just
// removes it.
std::string old_files_table(const std::string& extra) {
  std::string sql = kOldFilesTable;
  sql.replace(sql.find("%EXTRA%"), 7, extra);
  return sql;
}

// Names just the columns that are required and have no default in the oldest files table, so the
// same helper works on old and current layouts. The path is built from the id because paths must
// be unique.
void insert_file(Database& db, int64_t id, const std::string& kind) {
  exec(db,
       "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at) "
       "VALUES (" +
           std::to_string(id) + ", 'f1', '/lib/" + std::to_string(id) + "', 'n', '" + kind +
           "', 1, 2, 3)");
}

// The row ids of the full-text index are chunk ids. The query sets no order, so callers compare
// lists of at most one id, or just the count.
std::vector<int64_t> fts_match(Database& db, const std::string& query) {
  Result<Statement> st = db.prepare("SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH ?1");
  EXPECT_TRUE(st && st->bind(1, query));
  std::vector<int64_t> ids;
  while (st && *st->step()) ids.push_back(st->column_int64(0));
  return ids;
}

// When the database cannot be opened the map is empty, which makes a comparison with a real schema
// fail. The connection is declared after the folder and is therefore closed before the folder
// goes.
std::map<std::string, std::string> fresh_schema() {
  test::TempDir tmp;
  Result<Database> db = open_database(tmp.path() / "new.db");
  return db ? schema_of(*db) : std::map<std::string, std::string>{};
}

// index_by_id leads from a chunk id to its row in the store. Scale and values are copied into a
// QuantizedVector so that a test can compare them with what quantize returns for the original
// floats.
QuantizedVector expect_row(const EmbeddingStore& store, int64_t chunk_id) {
  auto map = store.index_by_id();
  EXPECT_TRUE(map.contains(chunk_id)) << chunk_id;
  size_t row = map.at(chunk_id);
  auto values = store.row_values(row);
  return QuantizedVector{store.scale(row), std::vector<int8_t>(values.begin(), values.end())};
}

// A library file may come from a backup archive: no connection lets SQL rewrite the schema
// behind SQLite's back, while our own full-text triggers keep working.
TEST(SchemaTest, ConnectionsRefuseToEditTheSchemaDirectly) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / "lumetra.db";
  {
    Result<Database> db = open_database(path);
    ASSERT_TRUE(db);
    insert_file(*db, 1, "document");
    // This insert fires the full-text trigger, so it shows that the protection of the schema does
    // not stop the triggers. The embedding x'' is an empty blob, which is not NULL.
    ASSERT_TRUE(db->exec("INSERT INTO chunks (file_id, text, embedding) VALUES (1, 'words', x'')"));
    // Both statements are run as one batch and the batch as a whole must fail. Had the update gone
    // through, the definition of the files table would be the letter x.
    EXPECT_FALSE(
        db->exec("PRAGMA writable_schema = ON; "
                 "UPDATE sqlite_schema SET sql = 'x' WHERE name = 'files';"));
  }
  // SQLite parses the stored schema when a database is opened afresh, so damage done by the update
  // would come to light here and not on the first connection.
  Result<Database> db = open_database(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(fts_match(*db, "words").size(), 1u);
}

TEST(MigrationTest, VersionZeroMovesRawFileVectorsIntoChunks) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / "lumetra.db";
  const std::vector<float> v1 = {0.5f, -1.0f, 0.25f}, v2 = {2.0f, 0.0f, -2.0f};
  {
    Database old = open_raw(path);
    // In this layout a file carries its one vector itself, as raw floats, and there is no chunks
    // table. user_version is never set, so it keeps SQLite's initial 0.
    exec(old, old_files_table(", embedding BLOB"));
    insert_file(old, 1, "image");
    insert_file(old, 2, "image");
    insert_file(old, 3, "image");  // never embedded
    insert_blob(old, "UPDATE files SET embedding = ?2 WHERE id = ?1", 1, raw_f32(v1));
    insert_blob(old, "UPDATE files SET embedding = ?2 WHERE id = ?1", 2, raw_f32(v2));
    // Padding that a later shrink leaves free: the vacuum gives it back.
    exec(old,
         "CREATE TABLE filler (x BLOB); INSERT INTO filler VALUES (zeroblob(200000)); "
         "DROP TABLE filler");
  }
  Result<Database> db = open_database(path);
  ASSERT_TRUE(db) << db.error().source().value_or("");

  EXPECT_EQ(schema_of(*db), fresh_schema());
  EXPECT_TRUE(*holds_only_our_schema(*db));  // its backups restore
  EXPECT_FALSE(*column_exists(*db, "files", "embedding"));
  // Three files but two chunks: file 3 has a NULL embedding, and the migration must not make an
  // empty chunk for it.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM chunks"), 2);
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), kSchemaVersion);
  // No free pages are left, so the vacuum ran after the table had been dropped and the vectors
  // moved.
  EXPECT_EQ(scalar(*db, "PRAGMA freelist_count"), 0);

  Result<EmbeddingStore> store = EmbeddingStore::load_chunks(*db);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->rows(), 2u);
  // The order of the store's rows is not taken for granted; each vector is looked up by the file
  // it belongs to.
  std::map<int64_t, std::vector<float>> by_file = {{1, v1}, {2, v2}};
  for (size_t row = 0; row < 2; ++row) {
    auto values = store->row_values(row);
    QuantizedVector got{store->scale(row), std::vector<int8_t>(values.begin(), values.end())};
    // The migrated vector must equal what quantize makes of the same floats, so the migration has
    // to use the same rounding and scale as new vectors.
    EXPECT_EQ(got, store::quantize(by_file.at(store->file_id(row))));
  }
}

// The two versions differ in how a vector is stored: raw floats up to version 3, a scale with one
// int8 per value from version 4. Both must load as the same quantized rows, so a version 4 vector
// must not be quantized again.
TEST(MigrationTest, VersionsThreeAndFourKeepRowsAndRebuildTheFullTextIndex) {
  const std::vector<float> raw = {1.0f, -0.5f, 0.0f, 0.25f};
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    test::TempDir tmp;
    const fs::path path = tmp.path() / "lumetra.db";
    // Four floats are 16 bytes and the two extra ones make 18, which is no whole number of floats.
    // The migration must take the first 4 floats and drop the rest, as the check of chunk 10
    // shows.
    const std::string stored = version <= 3 ? raw_f32(raw) + "\x01\x02"  // trailing bytes
                                            : store::encode_vector(store::quantize(raw));
    {
      Database old = open_raw(path);
      exec(old, old_files_table(", model TEXT, detail TEXT, duration INTEGER"));
      exec(old, kOldChunksTable);
      exec(old, "ALTER TABLE chunks ADD COLUMN time_ms INTEGER");
      insert_file(old, 1, "document");
      insert_blob(old,
                  "INSERT INTO chunks (id, file_id, text, embedding) "
                  "VALUES (?1, 1, 'Café crème au lait', ?2)",
                  10, stored);
      // A chunk with an empty vector: no bytes at all in version 3, the encoding of an empty
      // vector in version 4.
      insert_blob(old, "INSERT INTO chunks (id, file_id, embedding) VALUES (?1, 1, ?2)", 11,
                  version <= 3 ? std::string() : store::encode_vector({}));
      exec(old, "PRAGMA user_version = " + std::to_string(version));
    }
    Result<Database> db = open_database(path);
    ASSERT_TRUE(db) << db.error().source().value_or("");
    EXPECT_EQ(schema_of(*db), fresh_schema());
    EXPECT_TRUE(*holds_only_our_schema(*db));  // its backups restore
    // The old database had no full-text table, so this match shows that existing texts are indexed
    // during the migration. Finding "crème" by "creme" also needs an index that ignores accents.
    EXPECT_EQ(fts_match(*db, "creme"), std::vector<int64_t>{10});
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM files"), 1);

    Result<EmbeddingStore> store = EmbeddingStore::load_chunks(*db);
    ASSERT_TRUE(store);
    EXPECT_EQ(expect_row(*store, 10), store::quantize(raw));
    // The store gives rows one common length, so the empty vector is loaded as scale 1 with four
    // zeros, to match the 4 values of chunk 10.
    EXPECT_EQ(expect_row(*store, 11), (QuantizedVector{1.0f, {0, 0, 0, 0}}));
    EXPECT_TRUE(store->text(store->index_by_id().at(10)));
    EXPECT_FALSE(store->text(store->index_by_id().at(11)));
    // The zeros exist just in the loaded store. On disk the empty vector is its 4 bytes of scale
    // and no values, whichever version it came from.
    EXPECT_EQ(scalar(*db, "SELECT length(embedding) FROM chunks WHERE id = 11"), 4);
  }
}

TEST(MigrationTest, VersionTwelveOnlyGetsItsIndexesAndVersion) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / "lumetra.db";
  // Already encoded: 4 bytes of scale and 2 of values, 6 in all. A migration that took it for raw
  // floats would change these bytes.
  const std::string blob = store::encode_vector(store::quantize(std::vector<float>{0.3f, -0.7f}));
  {
    Result<Database> db = open_database(path);
    ASSERT_TRUE(db);
    insert_file(*db, 1, "image");
    insert_blob(*db, "INSERT INTO chunks (id, file_id, embedding) VALUES (?1, 1, ?2)", 5, blob);
    // Turns a current database into an older one by removing two indexes and setting the version
    // back. Comparing the schema afterwards proves that both indexes are made again.
    exec(*db, "DROP INDEX files_hash; DROP INDEX faces_track; PRAGMA user_version = 12");
  }
  Result<Database> db = open_database(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(schema_of(*db), fresh_schema());
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), kSchemaVersion);
  Result<Statement> st = db->prepare("SELECT embedding FROM chunks WHERE id = 5");
  ASSERT_TRUE(st && *st->step());
  std::span<const uint8_t> got = *st->column_blob(0);
  EXPECT_EQ(std::string(got.begin(), got.end()), blob);  // not rewritten
}

// Photos indexed before version 16 were made from their stored pixels: the migration marks them
// (live and retired, but failed ones) and the rescued names unchecked, once.
TEST(MigrationTest, VersionFifteenMarksItsPhotosUncheckedOnce) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / "lumetra.db";
  {
    Result<Database> db = open_database(path);
    ASSERT_TRUE(db);
    // The index has to go first, because SQLite refuses to drop a column that an index uses.
    // text_read goes too, since it came after version 15 and the migration has to add it.
    exec(*db,
         "DROP INDEX files_not_upright; ALTER TABLE files DROP COLUMN upright; "
         "ALTER TABLE retired_files DROP COLUMN upright; "
         "ALTER TABLE rescued_faces DROP COLUMN upright; "
         "ALTER TABLE retired_files DROP COLUMN text_read; PRAGMA user_version = 15");
    insert_file(*db, 1, "image");
    insert_file(*db, 2, "image");
    insert_file(*db, 3, "video");
    insert_file(*db, 4, "document");
    // The rows cover each side of the rule: a failed picture, a retired picture, a retired video
    // and a rescued name, next to the sound picture, video and document inserted above.
    exec(*db,
         "UPDATE files SET failed = 1 WHERE id = 2;"
         "INSERT INTO retired_files (id, hash, kind, size, modified, retired_at) VALUES "
         "(1, 'f:1', 'image', 1, 1, 1), (2, 'f:2', 'video', 1, 1, 1);"
         "INSERT INTO rescued_faces (name, hidden, hash, x, y, w, h) "
         "VALUES ('Ann', 0, 'f:1', 0.1, 0.2, 0.3, 0.4)");
  }
  // Puts every mark into one string: f for a live file, r for a retired one, each with its id, and
  // n for a rescued name.
  const std::string states =
      "SELECT group_concat(s, ' ') FROM (SELECT 'f' || id || '=' || upright AS s FROM files "
      "UNION ALL SELECT 'r' || id || '=' || upright FROM retired_files "
      "UNION ALL SELECT 'n=' || upright FROM rescued_faces)";
  {
    Result<Database> db = open_database(path);
    ASSERT_TRUE(db) << db.error().source().value_or("");
    EXPECT_EQ(schema_of(*db), fresh_schema());
    // File 1 is a picture that did not fail, so it gets 0, unchecked. File 2 failed and files 3
    // and 4 are no pictures, so they get 2. The retired picture and the rescued name get 0, the
    // retired video 2.
    EXPECT_EQ(column_strings(*db, states),
              std::vector<std::string>{"f1=0 f2=2 f3=2 f4=2 r1=0 r2=2 n=0"});
    // Plays the part of a later check of file 1. If the next open marked photos again, this 2
    // would fall back to 0.
    exec(*db, "UPDATE files SET upright = 2 WHERE id = 1");
  }
  Result<Database> db = open_database(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(column_strings(*db, states),
            std::vector<std::string>{"f1=2 f2=2 f3=2 f4=2 r1=0 r2=2 n=0"});
}

// A version-16 library had no record of a retired picture's text being read.
TEST(MigrationTest, VersionSixteenGainsTheRetiredTextRead) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / "lumetra.db";
  {
    Result<Database> db = open_database(path);
    ASSERT_TRUE(db);
    // Leaves a database that lacks this one column. schema_of keeps column order, so the migration
    // must also put text_read back where a new library has it, at the end of the table.
    exec(*db, "ALTER TABLE retired_files DROP COLUMN text_read; PRAGMA user_version = 16");
  }
  Result<Database> db = open_database(path);
  ASSERT_TRUE(db) << db.error().source().value_or("");
  EXPECT_EQ(schema_of(*db), fresh_schema());
  EXPECT_EQ(scalar(*db, "PRAGMA user_version"), kSchemaVersion);
}

TEST(MigrationTest, FailedMigrationLeavesTheVersionAndColumnsAsTheyWere) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / "lumetra.db";
  {
    Database old = open_raw(path);
    // Has no model column, so the migration has to add one. That gives the test a change to the
    // layout which must be undone when a later step fails.
    exec(old, old_files_table(""));
    exec(old, kOldChunksTable);
    insert_file(old, 1, "image");
    // A vector stored as text cannot be rewritten: the migration fails at that row.
    exec(old, "INSERT INTO chunks (id, file_id, embedding) VALUES (1, 1, 'not a blob')");
    exec(old, "PRAGMA user_version = 2");
  }
  Result<Database> db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), AppError::Kind::kDatabase);
  // The error must name the wrong type of the stored value, not just say that the database failed.
  EXPECT_EQ(db.error().db_error()->kind, DbError::Kind::kWrongType);

  // Opened raw, since open_database would try the migration again.
  Database check = open_raw(path);
  EXPECT_EQ(scalar(check, "PRAGMA user_version"), 2);
  // SQLite can roll back changes to tables as well as to rows. An added column that stayed behind
  // under version 2 would be in the way of the next attempt.
  EXPECT_FALSE(*column_exists(check, "files", "model"));
}

TEST(MigrationTest, AFailedVacuumKeepsTheMigrationAndIsRetriedAtTheNextOpen) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / "lumetra.db";
  // The marker lies beside the database and has its full name plus a suffix.
  const fs::path marker = path.string() + std::string(kVacuumPendingSuffix);
  {
    Database old = open_raw(path);
    exec(old, old_files_table(""));
    exec(old, kOldChunksTable);
    insert_file(old, 1, "image");
    for (int64_t id = 1; id <= 200; ++id) {
      // Each vector shrinks from 8192 bytes to 2052, so rewriting 200 of them leaves many whole
      // pages free. With small vectors the free page count could stay 0 and the test would prove
      // nothing.
      insert_blob(old, "INSERT INTO chunks (id, file_id, embedding) VALUES (?1, 1, ?2)", id,
                  raw_f32(std::vector<float>(2048, float(id))));  // overflow pages
    }
    exec(old, "PRAGMA user_version = 3; PRAGMA journal_mode = WAL");
  }
  {
    Database db = open_raw(path);
    // A statement still running on the connection makes SQLite refuse VACUUM.
    Result<Statement> reader = db.prepare("SELECT 1 FROM sqlite_schema");
    ASSERT_TRUE(reader && *reader->step());
    // Called directly, because the open reader must be on the same connection that runs the
    // vacuum; open_database would make a connection of its own.
    Result<void> migrated = migrate(db);
    ASSERT_TRUE(migrated) << migrated.error().source().value_or("");
    // The new version is in place though the vacuum failed: the migration is committed before it,
    // and a failed vacuum is not reported as an error. Free pages and the marker are what remains.
    EXPECT_EQ(scalar(db, "PRAGMA user_version"), kSchemaVersion);
    EXPECT_GT(scalar(db, "PRAGMA freelist_count"), 0);
    EXPECT_TRUE(fs::exists(marker));
  }
  // The version is current now, so there is nothing to migrate; the marker alone leads to the
  // vacuum, and it is removed once that succeeds.
  Result<Database> db = open_database(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(*db, "PRAGMA freelist_count"), 0);
  EXPECT_FALSE(fs::exists(marker));
  // 4 bytes of scale and 2048 values make 2052, so the vectors kept their new form through the
  // failed vacuum and the repeated one.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM chunks WHERE length(embedding) = 2052"), 200);
}

TEST(SchemaTest, DeletingAFileCascadesAsTheSchemaSays) {
  test::TempDir tmp;
  Result<Database> db = open_database(tmp.path() / "lumetra.db");
  ASSERT_TRUE(db);
  insert_file(*db, 1, "video");
  insert_file(*db, 2, "image");
  // File 1 has a row in each table that depends on files or on its face 7. File 2 shares just the
  // word "harbour", to show that its own chunk survives.
  exec(*db, R"sql(
    INSERT INTO chunks (id, file_id, text, embedding) VALUES (1, 1, 'sunset harbour', x'0000803f');
    INSERT INTO chunks (id, file_id, text, embedding) VALUES (2, 2, 'harbour', x'0000803f');
    INSERT INTO favorites (file_id, added_at) VALUES (1, 5);
    INSERT INTO face_tracks (id, file_id, start_ms, end_ms) VALUES (1, 1, 0, 10);
    INSERT INTO faces (id, file_id, track_id, x, y, w, h, score, quality, tier, embedding)
      VALUES (7, 1, 1, 0, 0, 1, 1, 0.9, 0.8, 'compact', x'0000803f');
    INSERT INTO people (id, name, cover_face_id, created_at) VALUES (1, 'Ana', 7, 0);
    INSERT INTO person_refs (person_id, face_id) VALUES (1, 7);
    INSERT INTO face_dismissals (file_id, x, y, w, h) VALUES (1, 0, 0, 1, 1);
  )sql");
  EXPECT_EQ(fts_match(*db, "harbour").size(), 2u);

  exec(*db, "DELETE FROM files WHERE id = 1");
  // Chunks removed by the cascade also fire the delete trigger, so the full-text index loses
  // "sunset" though no statement deleted from chunks directly.
  EXPECT_EQ(fts_match(*db, "harbour"), std::vector<int64_t>{2});
  EXPECT_TRUE(fts_match(*db, "sunset").empty());
  for (const char* table :
       {"favorites", "face_tracks", "faces", "person_refs", "face_dismissals"}) {
    EXPECT_EQ(scalar(*db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  // Deleted faces leave their ids behind in a list of their own, even when the deletion came from
  // a cascade.
  EXPECT_EQ(*gone_face_ids(*db), std::vector<int64_t>{7});
  // The person outlives the file: the cover is set to NULL instead of the row being deleted.
  EXPECT_EQ(scalar(*db, "SELECT cover_face_id IS NULL FROM people"), 1);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM chunks"), 1);

  // The text of a chunk can change; the full-text index follows.
  exec(*db, "UPDATE chunks SET text = 'lighthouse' WHERE id = 2");
  // The update must take the old word out of the index as well as add the new one.
  EXPECT_TRUE(fts_match(*db, "harbour").empty());
  EXPECT_EQ(fts_match(*db, "lighthouse"), std::vector<int64_t>{2});
  // Takes the given ids off the list of deleted faces; 7 was the only one, so the list is empty
  // afterwards.
  ASSERT_TRUE(delete_gone_faces(*db, {7}));
  EXPECT_TRUE(gone_face_ids(*db)->empty());
}

TEST(OpenLibraryTest, CreatesTheFolderAndPointsThumbnailsIntoIt) {
  test::TempDir tmp;
  const fs::path old_dir = tmp.path() / "old" / "index";
  {
    Result<Database> db = open_library(old_dir);
    ASSERT_TRUE(db);
    EXPECT_TRUE(fs::is_directory(old_dir / "thumbs"));
    // The thumbnails folder is for its owner alone. The mask leaves out special bits such as
    // set-group-id, which a parent folder can pass on.
    EXPECT_EQ(fs::status(old_dir / "thumbs").permissions() & fs::perms::all, fs::perms::owner_all);
    // The first path points to a folder that is neither the old nor the new one. The others are
    // the cases without a usable file name: empty, a bare root, a path ending in "..", and NULL.
    exec(*db, R"sql(
      INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, thumb)
        VALUES (1, 'f', '/a', 'a', 'image', 1, 1, 1, '/elsewhere/thumbs/1-abc.jpg'),
               (2, 'f', '/b', 'b', 'image', 1, 1, 1, ''),
               (3, 'f', '/c', 'c', 'image', 1, 1, 1, '/'),
               (4, 'f', '/d', 'd', 'image', 1, 1, 1, '/x/..'),
               (5, 'f', '/e', 'e', 'image', 1, 1, 1, NULL);
      INSERT INTO retired_files (id, hash, kind, size, modified, retired_at, thumb)
        VALUES (1, 'f:1', 'image', 1, 1, 1, 'relative/2-def.jpg');
    )sql");
  }
  const fs::path new_dir = tmp.path() / "new" / "index";
  fs::create_directories(new_dir);
  // Copying the one file is enough: the block above closed the connection, and SQLite writes its
  // log back into the database when the last connection closes.
  fs::copy_file(old_dir / "lumetra.db", new_dir / "lumetra.db");
  fs::remove_all(old_dir);
  Result<Database> db = open_library(new_dir);
  ASSERT_TRUE(db);
  const std::string thumbs = (new_dir / "thumbs").string();
  // Just the last part of a path is kept and put under the new folder. Values without a usable
  // file name stay as they were, and ifnull keeps NULL apart from the empty text.
  EXPECT_EQ(column_strings(*db, "SELECT ifnull(thumb, 'NULL') FROM files ORDER BY id"),
            (std::vector<std::string>{thumbs + "/1-abc.jpg", "", "/", "/x/..", "NULL"}));
  // Retired files follow the same rule, and a relative path is treated like an absolute one.
  EXPECT_EQ(column_strings(*db, "SELECT thumb FROM retired_files"),
            std::vector<std::string>{thumbs + "/2-def.jpg"});
}

TEST(OpenLibraryTest, ErrorsKeepTheirKindAndSqliteCodes) {
  test::TempDir tmp;
  // The file must have content, as SQLite takes an empty file for a new database.
  const fs::path garbage = tmp.path() / "lumetra.db";
  { std::ofstream(garbage) << std::string(8192, 'x'); }
  Result<Database> db = open_database(garbage);
  ASSERT_FALSE(db);
  ASSERT_EQ(db.error().kind(), AppError::Kind::kDatabase);
  EXPECT_EQ(db.error().db_error()->primary, 26);  // SQLITE_NOTADB
  EXPECT_TRUE(is_damage_error(db.error()));

  // A plain file stands where a folder would have to be made. That is an error of the file system,
  // and it must not be taken for a damaged library.
  std::ofstream(tmp.path() / "file") << "x";
  Result<Database> under_file = open_library(tmp.path() / "file" / "index");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().kind(), AppError::Kind::kIo);
  EXPECT_FALSE(is_damage_error(under_file.error()));

  Result<Database> mem = open_in_memory();
  ASSERT_TRUE(mem);
  // The database is sound and merely lacks the table, so the error carries SQLite's general code
  // and does not count as damage.
  Result<Statement> bad = mem->prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().db_error()->primary, 1);  // SQLITE_ERROR
  EXPECT_FALSE(is_damage_error(bad.error()));
}

TEST(VectorRowsTest, RowsBecomeStoreEntries) {
  Result<Database> db = open_in_memory();
  // An in-memory database starts without tables; migrate gives it the schema.
  ASSERT_TRUE(db && migrate(*db));
  insert_file(*db, 1, "image");
  insert_file(*db, 2, "video");
  insert_file(*db, 3, "document");
  // The rows hold one case each: chunk 2 has no text, chunk 3 and face 4 have a blob too short for
  // a scale, face 3 is of another tier, and face 5 belongs to neither a live nor a retired file.
  exec(*db, R"sql(
    INSERT INTO chunks (id, file_id, text, embedding) VALUES
      (1, 3, 'words', x'0000803f0102'), (2, 3, NULL, x'0000803f0304'), (3, 1, 'sign', x'00');
    INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding) VALUES
      (1, 1, 0, 0, 1, 1, 1, 1, 'compact', x'0000803f05'),
      (2, 2, 0, 0, 1, 1, 1, 1, 'compact', x'0000803f06'),
      (3, 2, 0, 0, 1, 1, 1, 1, 'other', x'0000803f07'),
      (4, 1, 0, 0, 1, 1, 1, 1, 'compact', x'01');
    INSERT INTO faces (id, retired_id, x, y, w, h, score, quality, tier, embedding)
      VALUES (5, NULL, 0, 0, 1, 1, 1, 1, 'compact', x'0000803f08');
  )sql");
  Result<EmbeddingStore> chunks = EmbeddingStore::load_chunks(*db);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->rows(), 3u);
  auto row = chunks->index_by_id();
  EXPECT_TRUE(chunks->text(row.at(1)));   // text of a document
  EXPECT_FALSE(chunks->text(row.at(2)));  // a document's visual chunk
  EXPECT_FALSE(chunks->text(row.at(3)));  // text of a picture
  EXPECT_EQ(chunks->kind(row.at(1)), 1);
  EXPECT_EQ(chunks->scale(row.at(3)), 1.0f);  // a BLOB shorter than 4 bytes

  Result<std::vector<StoreEntry>> faces = all_face_vectors(*db, "compact");
  ASSERT_TRUE(faces);
  // Of the five faces, 3 drops out by its tier and 5 because it has no file. Faces 1 and 4 of file
  // 1 come first, then face 2 of file 2, so the order goes by file before face id.
  ASSERT_EQ(faces->size(), 3u);
  EXPECT_EQ((*faces)[0].id, 1);
  EXPECT_EQ((*faces)[0].kind, "image");
  EXPECT_EQ((*faces)[1].id, 4);  // rows of one file stay together
  // A blob of one byte has no room for values after the scale, so the face is kept with an empty
  // vector instead of causing an error.
  EXPECT_TRUE((*faces)[1].vector.values.empty());
  EXPECT_EQ((*faces)[2].kind, "video");
  Result<std::vector<StoreEntry>> of_video = face_vectors_of_file(*db, 2, "compact");
  ASSERT_TRUE(of_video);
  // File 2 has two faces, but the tier applies here too and leaves out face 3. The kind is that of
  // the file the face was found in.
  ASSERT_EQ(of_video->size(), 1u);
  EXPECT_EQ((*of_video)[0].kind, "video");
  EXPECT_FALSE((*of_video)[0].text);

  exec(*db, "UPDATE chunks SET embedding = 'text' WHERE id = 2");
  // One value of the wrong type makes the whole load fail; the row is not skipped. Blobs that are
  // merely too short were accepted above.
  Result<EmbeddingStore> broken = EmbeddingStore::load_chunks(*db);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().db_error()->kind, DbError::Kind::kWrongType);
}

}  // namespace
}  // namespace lumetra::index::db
