/*
 * Checks what happens to a file's row, faces, favorite, search text and thumbnail when the file is
 * retired, purged, copied, moved or stored again. Each test opens a new library in a temporary
 * folder, adds rows with add_photo(), calls SearchIndex or the database functions and then reads
 * the tables and the disk directly. Photos are mostly rows without a picture on disk, and that
 * matters: reuse_by_hash() treats a source whose path is missing as moved and one that exists as
 * copied. The clock is now_, so the time limits can be tested to the millisecond.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "library/search_index.h"
#include "library/thumbnails.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

// One day in milliseconds, the unit of the library's clock.
constexpr int64_t kDay = 86'400'000;

class LibraryFilesTest : public ::testing::Test {
 protected:
  // The clock reads now_ through this at every call, so a test can compare stored times with now_
  // exactly. The crops folder is created here because a test writes a crop file into it directly.
  void SetUp() override {
    Result<std::unique_ptr<SearchIndex>> opened = SearchIndex::open(tmp_.path() / "data", {});
    ASSERT_TRUE(opened);
    index_ = std::move(*opened);
    index_->set_wall_clock([this] { return now_; });
    fs::create_directories(face_crops_dir(*index_));
    fs::create_directories(lib());
  }

  fs::path lib() const { return tmp_.path() / "lib"; }

  // The assertion returns only from the lambda: a failing statement marks the test as failed, but
  // the test goes on.
  void exec(const std::string& sql) {
    index_->on_library([&](db::Database& conn) {
      Result<void> done = conn.exec(sql.c_str());
      ASSERT_TRUE(done) << sql;
    });
  }
  int64_t count(const std::string& sql) { return test::query_count(*index_, sql); }
  std::string text(const std::string& sql) {
    return index_->on_library([&](db::Database& conn) -> std::string {
      Result<db::Statement> st = conn.prepare(sql);
      EXPECT_TRUE(st) << sql;
      if (!st || !*st->step()) return "<none>";
      return st->is_null(0) ? "<null>" : std::string(st->column_text(0));
    });
  }

  // A picture row with one chunk, a thumbnail file, a named face with a rejection, a dismissed
  // box and a favorite. Returns its id.
  int64_t add_photo(const fs::path& path, const std::string& hash, bool failed = false) {
    // The thumbnail sits under the name derived from the photo's path, which lets tests work out
    // where it must be before and after a reuse. The photo itself is not created.
    const fs::path thumb = thumb_path(index_->thumbs_dir(), path);
    std::ofstream(thumb) << "thumb of " << path.string();
    db::FileRowValues row;
    row.folder_id = "lib";
    row.path = path.string();
    row.name = path.filename().string();
    row.kind = "image";
    row.size = 3;
    row.modified = 1000;
    row.thumb = thumb.string();
    row.failed = failed;
    if (failed) row.fail_reason = "unreadable";
    row.model = "compact";
    row.detail = "standard";
    row.hash = hash;
    db::ChunkValues chunk{store::quantize(std::vector<float>{1.0f, 0.0f}), "words", {}, {}};
    std::vector<db::ChunkValues> chunks;
    // A failed row gets no chunk, so it has neither search text nor a vector.
    if (!failed) chunks.push_back(chunk);
    return index_->on_library([&](db::Database& conn) {
      Result<db::WrittenFile> written = db::write_file(conn, row, chunks);
      EXPECT_TRUE(written) << (written ? "" : written.error().db_error()->text());
      const int64_t id = written->file_id;
      // Person 7 is shared by all photos of a test, hence OR IGNORE. The rejection must directly
      // follow the face's insert, because last_insert_rowid() has to be that face. The faces_ver
      // of 13 and the favorite's time of 55 are marks that tests look for later to see whether the
      // values were carried over.
      const std::string sql =
          "INSERT OR IGNORE INTO people (id, name, created_at) VALUES (7, 'Ann', 0);"
          "UPDATE files SET faces_ver = 13 WHERE id = " +
          std::to_string(id) +
          ";"
          "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding, person_id) "
          "VALUES (" +
          std::to_string(id) +
          ", 0, 0, 1, 1, 1, 1, 'compact', x'0000803f7f00', 7);"
          "INSERT INTO face_rejections (face_id, person_id) VALUES (last_insert_rowid(), 7);"
          "INSERT INTO face_dismissals (file_id, x, y, w, h) VALUES (" +
          std::to_string(id) +
          ", 1, 1, 1, 1);"
          "INSERT INTO favorites (file_id, added_at) VALUES (" +
          std::to_string(id) + ", 55);";
      EXPECT_TRUE(conn.exec(sql.c_str()));
      return id;
    });
  }

  // A request for the content of an add_photo() row, with the same model, detail and kind. Its
  // modified time is 2000 where the row has 1000, so a touched row can be told from an untouched
  // one. The existing row is left unset, which rules out the own-row shortcut unless a test sets
  // it.
  SearchIndex::ReuseRequest request(const fs::path& path, const std::string& hash) {
    SearchIndex::ReuseRequest r;
    r.model = "compact";
    r.detail = "standard";
    r.folder_id = "lib";
    // A pointer, so later edits of online_ count for requests already built.
    r.online_folders = &online_;
    r.path = path;
    r.fingerprint = hash;
    r.size = 3;
    r.modified = 2000;
    r.kind = "image";
    return r;
  }

  // Declared before index_ and so destroyed after it: the library closes while its folder still
  // exists.
  test::TempDir tmp_;
  std::unique_ptr<SearchIndex> index_;
  // Day 100, far enough from zero to subtract the 30 days of the purge test.
  int64_t now_ = 100 * kDay;
  std::unordered_set<std::string> online_{"lib"};
};

// Follows one photo through both halves: retiring moves its work to the retired tables, and
// reuse_by_hash() finds it there by fingerprint and gives it to a different path.
TEST_F(LibraryFilesTest, RetiredFileComesBackWithEverythingUnderItsNewName) {
  const fs::path old_path = lib() / "a.jpg";
  const fs::path new_path = lib() / "sub" / "b.jpg";
  add_photo(old_path, "f:1");
  const std::string paths[] = {old_path.string()};
  ASSERT_TRUE(index_->retire_file(paths, now_));

  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count("SELECT favorite_at FROM retired_files"), 55);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE retired_id IS NOT NULL AND person_id = 7"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM retired_chunks"), 1);
  const fs::path old_thumb = thumb_path(index_->thumbs_dir(), old_path);
  // Retiring must leave the thumbnail on disk, since the retired row still needs it for a later
  // reuse.
  EXPECT_TRUE(fs::exists(old_thumb));

  // The retired candidate is chosen before any live one is considered, and whether the old path
  // exists is not checked for it.
  Result<bool> reused = index_->reuse_by_hash(request(new_path, "f:1"));
  ASSERT_TRUE(reused);
  EXPECT_TRUE(*reused);
  EXPECT_EQ(count("SELECT COUNT(*) FROM retired_files"), 0);
  EXPECT_EQ(text("SELECT path FROM files"), new_path.string());
  EXPECT_EQ(count("SELECT faces_ver FROM files"), 13);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE file_id IS NOT NULL AND person_id = 7"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_dismissals WHERE file_id IS NOT NULL"), 1);
  EXPECT_EQ(count("SELECT added_at FROM favorites"), 55);
  // The chunk's text must be searchable again, not just present as a row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'words'"), 1);
  const fs::path new_thumb = thumb_path(index_->thumbs_dir(), new_path);
  EXPECT_EQ(text("SELECT thumb FROM files"), new_thumb.string());
  EXPECT_TRUE(fs::exists(new_thumb));
  EXPECT_FALSE(fs::exists(old_thumb));
  // The in-memory store has to follow the database: retiring took the vector out and the take-over
  // put it back, so exactly one row is left.
  EXPECT_EQ(index_->read_chunk_vectors([](const EmbeddingStore& s) { return s.rows(); }), 1u);
}

// A failed row has no work worth keeping and a row without a fingerprint could not be found again,
// so both are deleted outright, with their faces, favorites and thumbnails.
TEST_F(LibraryFilesTest, RetiringDeletesRowsThatCannotComeBack) {
  const fs::path failed = lib() / "bad.jpg";
  const fs::path unhashed = lib() / "new.jpg";
  add_photo(failed, "f:2", /*failed=*/true);
  add_photo(unhashed, "f:3");
  exec("UPDATE files SET hash = NULL WHERE path = '" + unhashed.string() + "'");
  // The middle path has no row; it must neither cause an error nor stop the paths after it.
  const std::string paths[] = {failed.string(), (lib() / "never.jpg").string(), unhashed.string()};
  ASSERT_TRUE(index_->retire_file(paths, now_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM retired_files"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorites"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces_gone"), 0);  // crops purged
  EXPECT_FALSE(fs::exists(thumb_path(index_->thumbs_dir(), failed)));
  EXPECT_FALSE(fs::exists(thumb_path(index_->thumbs_dir(), unhashed)));
}

// The limit is now_ minus 30 days, here day 70. A row retired exactly then is kept, so the
// comparison must be strict.
TEST_F(LibraryFilesTest, PurgeKeepsThirtyDaysAndThumbnailsStillShown) {
  const fs::path a = lib() / "a.jpg";
  const fs::path b = lib() / "b.jpg";
  add_photo(a, "f:a");
  add_photo(b, "f:b");
  const std::string pa[] = {a.string()};
  const std::string pb[] = {b.string()};
  ASSERT_TRUE(index_->retire_file(pa, now_ - 30 * kDay));      // exactly 30 days: kept
  ASSERT_TRUE(index_->retire_file(pb, now_ - 30 * kDay - 1));  // a millisecond older: purged
  // A live row that (through older reuse) still shows b's thumbnail keeps it on disk.
  const fs::path c = lib() / "c.jpg";
  add_photo(c, "f:c");
  const std::string b_thumb = thumb_path(index_->thumbs_dir(), b).string();
  // No WHERE is needed: a and b have left the files table, so c is the only row changed.
  exec("UPDATE files SET thumb = '" + b_thumb + "'");
  ASSERT_TRUE(index_->purge_retired());
  EXPECT_EQ(text("SELECT hash FROM retired_files"), "f:a");
  EXPECT_EQ(count("SELECT COUNT(*) FROM retired_files"), 1);
  // The purge of b finds its thumbnail still named by c and must not delete it.
  EXPECT_TRUE(fs::exists(b_thumb));
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 2);  // a's retired face and c's live one
}

// The source exists on disk and is therefore not taken as moved, although its folder is online.
// Both rows must then stand alone, each with its own faces, chunk and thumbnail.
TEST_F(LibraryFilesTest, CopyKeepsBothRowsWithTheirOwnThumbnails) {
  const fs::path a = lib() / "a.jpg";
  const fs::path copy = lib() / "copy.jpg";
  std::ofstream(a) << "abc";
  const int64_t source = add_photo(a, "f:x");
  // add_photo() makes no crop file. The source's face is the first in a new database and has id 1,
  // so its copy gets id 2, whose crop is checked below.
  std::ofstream(face_crop_path(*index_, 1)) << "crop";

  ASSERT_TRUE(*index_->reuse_by_hash(request(copy, "f:x")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorites"), 1);  // favorites are not copied
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE person_id = 7"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_dismissals"), 2);
  EXPECT_EQ(count("SELECT faces_ver FROM files WHERE path = '" + copy.string() + "'"), 13);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 2);
  EXPECT_TRUE(fs::exists(face_crop_path(*index_, 2)));
  const fs::path copy_thumb = thumb_path(index_->thumbs_dir(), copy);
  EXPECT_EQ(text("SELECT thumb FROM files WHERE path = '" + copy.string() + "'"),
            copy_thumb.string());
  EXPECT_TRUE(fs::exists(copy_thumb));
  EXPECT_TRUE(fs::exists(thumb_path(index_->thumbs_dir(), a)));
  // The source row must survive under its old id, not be replaced by a new one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE id = " + std::to_string(source)), 1);
}

// The same missing file is handled in two ways, depending on whether its folder is in online_. A
// missing path proves a move only when the folder can be read.
TEST_F(LibraryFilesTest, MovedSourceGoesAwayOnlyWhenItsFolderIsOnline) {
  const fs::path gone = lib() / "gone.jpg";  // never on disk: the file moved away
  const fs::path moved = lib() / "moved.jpg";
  add_photo(gone, "f:m");

  online_.clear();  // the old folder's drive is absent: a copy, the old row stays
  ASSERT_TRUE(*index_->reuse_by_hash(request(moved, "f:m")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorites"), 1);

  // Removes the first round's copy, so that the second round again starts with the old row alone
  // and must end with exactly one.
  exec("DELETE FROM files WHERE path = '" + moved.string() + "'");
  online_.insert("lib");
  ASSERT_TRUE(*index_->reuse_by_hash(request(moved, "f:m")));
  EXPECT_EQ(text("SELECT path FROM files"), moved.string());
  // The favorite now belongs to the new row: a move carries it along, while the copy above did
  // not.
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorites"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE person_id = 7"), 1);
  // A move does not keep the source's thumbnail, unlike a copy.
  EXPECT_FALSE(fs::exists(thumb_path(index_->thumbs_dir(), gone)));
}

TEST_F(LibraryFilesTest, OwnRowShortcutAndWhatNeverMatches) {
  const fs::path a = lib() / "a.jpg";
  std::ofstream(a) << "abc";
  add_photo(a, "f:own");
  // Agrees with the stored row in fingerprint, model and detail and is not failed, which is what
  // the own-row shortcut requires.
  db::ExistingRow own{a.string(), 3, 1000, "compact", "standard", false, {}, "lib", "f:own", {}};
  SearchIndex::ReuseRequest r = request(a, "f:own");
  r.existing = &own;
  ASSERT_TRUE(*index_->reuse_by_hash(r));
  // The shortcut updates the row in place, with the request's modified time and the clock's time.
  EXPECT_EQ(count("SELECT modified FROM files"), 2000);
  EXPECT_EQ(count("SELECT indexed_at FROM files"), now_);

  // A sampled fingerprint skips the shortcut; the own row is no candidate, nor are rows of
  // another model or a failed row.
  r.fingerprint = "s:own";
  exec("UPDATE files SET hash = 's:own'");
  EXPECT_FALSE(*index_->reuse_by_hash(r));
  // A new request for another path, without an existing row, so that only the candidate search can
  // answer. First the model differs, then the row is marked failed.
  r = request(lib() / "b.jpg", "f:own");
  r.model = "precise";
  exec("UPDATE files SET hash = 'f:own'");
  EXPECT_FALSE(*index_->reuse_by_hash(r));
  exec("UPDATE files SET failed = 1");
  EXPECT_FALSE(*index_->reuse_by_hash(request(lib() / "b.jpg", "f:own")));
}

// reuse_by_hash() reads the candidates and takes one over in separate library calls, so the source
// can be gone in between. The test calls take_over() itself with an id that has no row: the result
// must be empty rather than an error, and no file row may be left behind.
TEST_F(LibraryFilesTest, VanishedSourceMeansNoReuse) {
  const fs::path a = lib() / "a.jpg";
  add_photo(a, "f:v");
  const std::string paths[] = {a.string()};
  ASSERT_TRUE(index_->retire_file(paths, now_));
  index_->on_library([&](db::Database& conn) {
    db::ReuseTarget target{"lib", (lib() / "b.jpg").string(), "b.jpg", 3, 1, 1, "f:v"};
    Result<std::optional<db::ReusedRow>> taken =
        db::take_over(conn, db::ReuseSource::kRetired, /*source_id=*/999, target);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(*taken);
    Result<db::Statement> st = conn.prepare("SELECT COUNT(*) FROM files");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(st->column_int64(0), 0);
  });
}

TEST_F(LibraryFilesTest, StoringKeepsFacesOnlyForUnchangedContent) {
  const fs::path a = lib() / "a.jpg";
  add_photo(a, "f:s");
  db::FileRowValues row;
  row.folder_id = "lib";
  row.path = a.string();
  row.name = "a.jpg";
  row.kind = "image";
  row.model = "compact";
  row.detail = "standard";
  row.hash = "f:s";
  row.thumb = thumb_path(index_->thumbs_dir(), a).string();
  // Captures row by reference, so each call stores the edits made since the last one.
  auto store = [&] {
    return index_->on_library([&](db::Database& conn) { return db::write_file(conn, row, {}); });
  };
  // Same path and same fingerprint: the face work and the favorite stay, while the chunks are
  // replaced by the empty list passed in.
  ASSERT_TRUE(store());
  EXPECT_EQ(count("SELECT faces_ver FROM files"), 13);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorites"), 1);
  // A new fingerprint means new content, so faces_ver falls back to 0. The thumbnail's name is
  // unchanged and still in use, so it is not reported as unused.
  row.hash = "f:t";
  Result<db::WrittenFile> changed = store();
  ASSERT_TRUE(changed);
  EXPECT_EQ(count("SELECT faces_ver FROM files"), 0);
  EXPECT_FALSE(changed->unused_thumb);

  // A thumbnail another row still names is not handed back for deletion.
  row.thumb.reset();
  exec(
      "INSERT INTO files (folder_id, path, name, kind, size, modified, indexed_at, thumb) "
      "SELECT 'lib', '/other.jpg', 'other.jpg', 'image', 1, 1, 1, thumb FROM files");
  changed = store();
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->unused_thumb);
}

// The thumb column is only text, so a deletion must depend on where the path really leads. The
// cases cover a detour that ends inside the folder, a climb out of it, a sibling whose name merely
// begins the same, and a bare file name.
TEST_F(LibraryFilesTest, DeletesOnlyThumbnailsInsideTheThumbsFolder) {
  const fs::path thumbs = index_->thumbs_dir();
  const fs::path outside = tmp_.path() / "precious.jpg";
  const fs::path sibling = tmp_.path() / "data" / "index" / "thumbs-old" / "a.jpg";
  const struct {
    std::string named;  // as the column holds it
    fs::path file;
    bool deleted;
  } kCases[] = {
      {(thumbs / "a.jpg").string(), thumbs / "a.jpg", true},
      {(thumbs / "sub" / ".." / "b.jpg").string(), thumbs / "b.jpg", true},
      {outside.string(), outside, false},
      {(thumbs / ".." / ".." / ".." / "precious.jpg").string(), outside, false},
      {sibling.string(), sibling, false},
      {"precious.jpg", outside, false},
  };
  for (const auto& c : kCases) {
    fs::create_directories(c.file.parent_path());
    // Written anew for each case, because several cases share the outside file and each needs it
    // present.
    std::ofstream(c.file) << "picture";
    const std::string named[] = {c.named};
    delete_thumbnails(*index_, named);
    EXPECT_EQ(fs::exists(c.file), !c.deleted) << c.named;
  }
  // The folder's own path, with or without a closing slash, does not count as a file inside it.
  const std::string folder[] = {thumbs.string(), thumbs.string() + "/"};
  delete_thumbnails(*index_, folder);
  EXPECT_TRUE(fs::is_directory(thumbs));

  // Retiring goes through the same guard: a row naming a file outside keeps that file.
  const int64_t id = test::add_file_row(*index_, "lib", lib() / "x.jpg", "image");
  // Makes the row name the outside file, which retire_file() then passes to delete_thumbnails() if
  // it counts as unused. The row must go and the file must stay.
  exec("UPDATE files SET thumb = '" + outside.string() + "' WHERE id = " + std::to_string(id));
  const std::string paths[] = {(lib() / "x.jpg").string()};
  ASSERT_TRUE(index_->retire_file(paths, now_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
}  // namespace lumetra::index
