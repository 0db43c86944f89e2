/*
 * Exercises the search index end to end on real database files in temporary directories, from
 * opening and loading to the job queue, the pause gate and the index lock. Rows live in SQLite and
 * are reached through on_library(), while searches read in-memory vector stores. Rows inserted by
 * plain SQL therefore show up in the stores after a load, reload or sync, not by themselves.
 * Opening leaves the stores unloaded until the first reader or load_vectors() asks for them, and
 * the load tests stop a second thread in that window to check what overlaps with it. Several tests
 * close an index by scope before they touch or reopen its files.
 */
#include "library/search_index.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "base/app_dirs.h"
#include "library/db_library.h"
#include "library/db_schema.h"
#include "library/thumbnails.h"
#include "settings/data_layout.h"
#include "settings/settings_store.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fatal assertion needs a function returning void and leaves only that function, so after a
// failed statement the calling test goes on and reports its own failures too.
void exec(db::Database& db, const std::string& sql) {
  Result<void> done = db.exec(sql.c_str());
  ASSERT_TRUE(done) << sql << ": " << done.error().source().value_or("");
}

// Whether thread `tid` of this process sleeps in the kernel (state S of its /proc stat line):
// blocked in a wait, not just waiting for a core.
bool thread_sleeps(pid_t tid) {
  // A thread that has already ended has no such file; the read then fails and the answer is false,
  // not an error.
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t name_end = line.rfind(')');  // the name in parentheses may hold anything
  // For a line such as "123 (worker) S 1 ..." the three characters from the last parenthesis are
  // ") S". A running thread has R there and does not match.
  return name_end != std::string::npos && line.compare(name_end, 3, ") S") == 0;
}

int64_t count(SearchIndex& index, const std::string& sql) {
  return index.on_library([&](db::Database& conn) {
    Result<db::Statement> st = conn.prepare(sql);
    EXPECT_TRUE(st) << sql;
    EXPECT_TRUE(st && *st->step());
    return st ? st->column_int64(0) : -1;
  });
}

// Returns null only when open() itself fails. A damaged or unavailable library still yields an
// index, and the test has to ask problem() for its state.
std::unique_ptr<SearchIndex> open_index(const fs::path& root, settings::Settings s = {}) {
  Result<std::unique_ptr<SearchIndex>> index = SearchIndex::open(root, s);
  EXPECT_TRUE(index);
  return index ? std::move(*index) : nullptr;
}

// The mask drops the set-user-ID, set-group-ID and sticky bits, so a bit inherited from the parent
// directory cannot upset a comparison with owner_all.
fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// A small library: a photo with one face, a video with two, a document with a text chunk.
void fill_library(SearchIndex& index) {
  index.on_library([](db::Database& conn) {
    // The ids are fixed because the tests name them: faces 11 and 12 belong to video 2, face 10 to
    // photo 1. The video has no chunk, and the photo's chunk has no text. Model and detail are
    // left NULL, which makes these rows look like older ones to finish_open().
    exec(conn, R"sql(
    INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at) VALUES
      (1, 'f', '/p.jpg', 'p.jpg', 'image', 1, 1, 1),
      (2, 'f', '/v.mp4', 'v.mp4', 'video', 1, 1, 1),
      (3, 'f', '/d.pdf', 'd.pdf', 'document', 1, 1, 1);
    INSERT INTO chunks (id, file_id, text, embedding) VALUES
      (1, 1, NULL, x'0000803f7f00'), (2, 3, 'page text', x'0000803f007f');
    INSERT INTO faces (id, file_id, time_ms, x, y, w, h, score, quality, tier, embedding) VALUES
      (10, 1, NULL, 0, 0, 1, 1, 1, 1, 'compact', x'0000803f7f00'),
      (11, 2, 40, 0, 0, 1, 1, 1, 1, 'compact', x'0000803f007f'),
      (12, 2, 80, 0, 0, 1, 1, 1, 1, 'compact', x'0000803f7f7f');
  )sql");
  });
}

TEST(SearchIndexOpenTest, NewLibraryUnderThePrivateDataRoot) {
  test::TempDir tmp;
  // Set before app_data_dir() is asked, so that the default root lands in the temporary directory
  // and not in the user's own data.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1), 0);
  const fs::path config = tmp.path() / "config";
  Result<fs::path> default_root = app_data_dir();
  ASSERT_TRUE(default_root);
  EXPECT_EQ(*default_root, tmp.path() / kAppId);
  auto store = settings::SettingsStore::load(config, *default_root);
  ASSERT_TRUE(store);

  // Opened with the root the settings report, not with default_root, so the step from settings to
  // index path is tested as well.
  std::unique_ptr<SearchIndex> index = open_index((*store)->data_root());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->problem(), IndexProblem::kNone);
  const fs::path dir = tmp.path() / kAppId / "index";
  EXPECT_EQ(index->index_dir(), dir);
  EXPECT_EQ(index->thumbs_dir(), dir / "thumbs");
  EXPECT_EQ(index->previews_dir(), dir / "previews");
  EXPECT_EQ(face_crop_path(*index, 42), dir / "thumbs" / "faces" / "42.jpg");
  // Each level is checked on its own, since a private parent would not reveal a subfolder created
  // with wider permissions.
  for (const fs::path& p : {tmp.path() / kAppId, dir, dir / "thumbs"}) {
    EXPECT_EQ(mode(p), fs::perms::owner_all) << p;
  }
  EXPECT_TRUE(fs::exists(dir / "lumetra.db"));
  EXPECT_FALSE(fs::exists(dir / "previews"));  // made on first use
  EXPECT_EQ(count(*index, "PRAGMA user_version"), db::kSchemaVersion);

  // With modelRoot set every path moves with it.
  auto changed = (*store)->update([&](settings::Settings& s) { s.model_root = tmp.path() / "m"; });
  ASSERT_TRUE(changed);
  // Only the path is computed here; the open index keeps its own directory.
  EXPECT_EQ(data_layout::index_dir((*store)->data_root()), tmp.path() / "m" / "index");
}

TEST(SearchIndexOpenTest, LoadsVectorsAndFillsModelAndDetailOfOlderRows) {
  test::TempDir tmp;
  {
    // The scope closes this index before the same files are opened again with other settings.
    std::unique_ptr<SearchIndex> index = open_index(tmp.path());
    fill_library(*index);
    index->on_library(
        [](db::Database& conn) { exec(conn, "UPDATE files SET model = 'precise' WHERE id = 1"); });
  }
  settings::Settings s;
  // Differs from the 'precise' stored on file 1, so a filled row can be told from one that kept
  // its own value.
  s.model_variant = settings::ModelVariant::kBalanced;
  s.image_detail = settings::ImageDetail::kHigh;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path(), s);
  EXPECT_EQ(count(*index, "SELECT count(*) FROM files WHERE model IS NULL"), 2);  // left for later
  // False says that no thumbnail path had to be changed; the missing model and detail values are
  // filled in all the same.
  EXPECT_EQ(index->finish_open(), false);
  EXPECT_EQ(index->read_chunk_vectors([](const EmbeddingStore& st) { return st.rows(); }), 2u);
  // The table holds three faces, but no face tier is active, so none of them is loaded.
  EXPECT_EQ(index->read_face_vectors([](const EmbeddingStore& st) { return st.rows(); }), 0u);
  EXPECT_EQ(count(*index, "SELECT count(*) FROM files WHERE model = 'balanced'"), 2);
  EXPECT_EQ(count(*index, "SELECT count(*) FROM files WHERE model = 'precise'"), 1);
  // Model and detail are filled independently: file 1 keeps its model yet still receives the
  // detail, which makes three rows here and two for the model above.
  EXPECT_EQ(count(*index, "SELECT count(*) FROM files WHERE detail = 'high'"), 3);
}

TEST(SearchIndexOpenTest, ThumbnailsOfAMovedLibraryArePointedWhenTheOpenFinishes) {
  test::TempDir tmp;
  {
    std::unique_ptr<SearchIndex> index = open_index(tmp.path() / "old");
    fill_library(*index);
    index->on_library([&](db::Database& conn) {
      // The stored thumbnail path is absolute, so it goes stale as soon as the library folder is
      // renamed.
      exec(conn, "UPDATE files SET thumb = '" + (index->thumbs_dir() / "1-abc.jpg").string() +
                     "' WHERE id = 1");
    });
  }
  // Renamed only after the block above has closed the index, so no open connection still refers to
  // the old location.
  fs::rename(tmp.path() / "old", tmp.path() / "new");
  std::unique_ptr<SearchIndex> index = open_index(tmp.path() / "new");
  // Asks the database anew on each call, and copies the text into a string before the statement
  // that owns it is destroyed.
  auto thumb = [&] {
    return index->on_library([](db::Database& conn) {
      Result<db::Statement> st = conn.prepare("SELECT thumb FROM files WHERE id = 1");
      EXPECT_TRUE(st && *st->step());
      return st ? std::string(st->column_text(0)) : std::string();
    });
  };
  // Opening alone leaves the old path in place; the rewrite belongs to finish_open().
  EXPECT_EQ(thumb(), (tmp.path() / "old" / "index" / "thumbs" / "1-abc.jpg").string());
  EXPECT_EQ(index->finish_open(), true);
  EXPECT_EQ(thumb(), (index->thumbs_dir() / "1-abc.jpg").string());
  EXPECT_EQ(index->finish_open(), false);  // nothing left to point
}

TEST(SearchIndexOpenTest, GarbageDatabaseIsDamagedAndAnswersFromAnEmptyFallback) {
  test::TempDir tmp;
  fs::create_directories(tmp.path() / "index");
  // The bytes do not start with the header SQLite expects, so the file exists and can be read but
  // is no database.
  std::ofstream(tmp.path() / "index" / "lumetra.db") << std::string(4096, '\x5a');
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->problem(), IndexProblem::kDamaged);
  EXPECT_EQ(count(*index, "SELECT count(*) FROM files"), 0);
  // The fallback carries the full schema, so ordinary queries run on it and find no rows instead
  // of failing on missing tables.
  EXPECT_EQ(count(*index, "PRAGMA user_version"), db::kSchemaVersion);
  // With no rows to score the result is empty, whatever length the query has.
  std::vector<float> query(256, 1.0f);
  EXPECT_TRUE(
      index->read_chunk_vectors([&](const EmbeddingStore& st) { return st.score_all(query); })
          .empty());
  const std::string folders[] = {"a"};
  EXPECT_FALSE(index->enqueue(folders));  // nothing is queued while damaged
  EXPECT_TRUE(index->jobs().job_snapshot().queue.empty());

  // Once the file is replaced by a sound library, loading it clears the damage.
  fs::remove(tmp.path() / "index" / "lumetra.db");
  // load_library() takes the folder that holds the database file, whereas open() takes the parent
  // of "index".
  ASSERT_TRUE(index->load_library(tmp.path() / "index"));
  EXPECT_EQ(index->problem(), IndexProblem::kNone);
}

// Unlike the garbage file, nothing can be read or created below this path, so the library counts
// as unavailable and not as damaged. Queries are answered all the same.
TEST(SearchIndexOpenTest, IndexPathThatIsAFileIsUnavailable) {
  test::TempDir tmp;
  std::ofstream(tmp.path() / "index") << "not a folder";
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->problem(), IndexProblem::kUnavailable);
  EXPECT_EQ(count(*index, "SELECT count(*) FROM chunks"), 0);
}

TEST(SearchIndexOpenTest, FailedLoadKeepsTheFallbackAndEmptyStores) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path() / "good");
  fill_library(*index);
  ASSERT_TRUE(index->set_active_face_tier(true));
  // The rows were inserted by SQL after the open, so the library is loaded from its own folder to
  // bring the three faces into the store. Without this the later check for empty stores would
  // prove nothing.
  ASSERT_TRUE(index->load_library(tmp.path() / "good" / "index"));
  EXPECT_EQ(index->read_face_vectors([](const EmbeddingStore& st) { return st.rows(); }), 3u);

  fs::create_directories(tmp.path() / "bad");
  std::ofstream(tmp.path() / "bad" / "lumetra.db") << std::string(4096, 'x');
  // Assigning over the connection puts an in-memory database in place of the good file before the
  // bad load is tried.
  index->on_library([](db::Database& conn) { conn = *db::open_in_memory(); });
  Result<void> loaded = index->load_library(tmp.path() / "bad");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), AppError::Kind::kDatabase);
  EXPECT_EQ(index->problem(), IndexProblem::kDamaged);
  // The good library's vectors must not survive the failed load, or searches would return ids that
  // the current database does not hold.
  EXPECT_EQ(index->read_chunk_vectors([](const EmbeddingStore& st) { return st.rows(); }), 0u);
}

TEST(SearchIndexFacesTest, ActiveTierLoadsFacesWithTheKindOfTheirFile) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  fill_library(*index);
  // Before a tier is active, asking for one is an error of its own kind, so callers can tell
  // "people is off" from a database failure.
  EXPECT_EQ(index->require_face_tier().error().kind(), AppError::Kind::kPeopleOff);

  ASSERT_TRUE(index->set_active_face_tier(true));
  EXPECT_EQ(index->active_face_tier(), "compact");
  EXPECT_EQ(index->require_face_tier(), settings::FaceTier::kCompact);
  // rows() also counts rows that are no longer live, so each one is checked before its id and kind
  // are taken.
  auto kinds = [&] {
    return index->read_face_vectors([](const EmbeddingStore& st) {
      std::map<int64_t, int> out;
      for (size_t row = 0; row < st.rows(); ++row) {
        if (st.live(row)) out[st.id(row)] = st.kind(row);
      }
      return out;
    });
  };
  // The kind comes from the file and not from the face: face 10 lies in an image and gets 0, faces
  // 11 and 12 lie in a video and get 2.
  const std::map<int64_t, int> want = {{10, 0}, {11, 2}, {12, 2}};
  EXPECT_EQ(kinds(), want);

  // Syncing the video after its faces changed keeps the kind a reload gives.
  index->on_library([](db::Database& conn) { exec(conn, "DELETE FROM faces WHERE id = 12"); });
  ASSERT_TRUE(index->sync_file_faces(2));
  EXPECT_EQ(kinds(), (std::map<int64_t, int>{{10, 0}, {11, 2}}));

  // Entries of another tier change nothing.
  std::vector<StoreEntry> other = {StoreEntry{"image", {}, 99, 1, false}};
  const int64_t files[] = {1};
  // The active tier is "compact". Had this call been applied, face 99 would have appeared and face
  // 10, the face of file 1, would have gone.
  index->replace_face_vectors(files, "standard", std::move(other));
  EXPECT_EQ(kinds(), (std::map<int64_t, int>{{10, 0}, {11, 2}}));

  // Switching the tier off empties the face store; the rows in the database are not touched by
  // this test.
  ASSERT_TRUE(index->set_active_face_tier(false));
  EXPECT_FALSE(index->active_face_tier());
  EXPECT_TRUE(kinds().empty());
}

// Overwrites the root page of `table` in the library under `root` (closed) with 0xff bytes.
void corrupt_table(const fs::path& root, const std::string& table) {
  int64_t page_size = 0;
  int64_t root_page = 0;
  {
    std::unique_ptr<SearchIndex> index = open_index(root);
    // Both numbers are read through a normal open, and the scope closes it before the file is
    // written directly, so no connection holds pages of it meanwhile.
    page_size = count(*index, "PRAGMA page_size");
    root_page = count(*index, "SELECT rootpage FROM sqlite_master WHERE name = '" + table + "'");
  }
  // Opening for both reading and writing keeps the existing content; output mode alone would
  // truncate the database.
  std::fstream db(root / "index" / "lumetra.db", std::ios::in | std::ios::out | std::ios::binary);
  // SQLite numbers pages from 1, so page 5 of a file with 4096-byte pages starts at byte 4 * 4096
  // = 16384.
  db.seekp((root_page - 1) * page_size);
  // No valid b-tree page starts with 0xff, so reading the table fails. The schema and the other
  // tables stay intact, which is why the library still opens without a problem.
  db << std::string(static_cast<size_t>(page_size), '\xff');
  ASSERT_TRUE(db.good());
}

TEST(SearchIndexFacesTest, CorruptFaceTableFailsTheLoadAndMarksTheLibraryDamaged) {
  test::TempDir tmp;
  {
    std::unique_ptr<SearchIndex> index = open_index(tmp.path());
    fill_library(*index);
  }
  corrupt_table(tmp.path(), "faces");
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  ASSERT_EQ(index->problem(), IndexProblem::kNone);

  // Before the stores' load the tier is only noted; the load then fails on the faces.
  ASSERT_TRUE(index->set_active_face_tier(true));
  Result<void> loaded = index->load_vectors();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), AppError::Kind::kDatabase);
  EXPECT_EQ(index->problem(), IndexProblem::kDamaged);
  // The failure empties the face store but does not undo the choice of tier.
  EXPECT_EQ(index->active_face_tier(), "compact");
  EXPECT_EQ(index->read_face_vectors([](const EmbeddingStore& st) { return st.rows(); }), 0u);
}

// A load of `index`'s stores on a thread of its own, held inside its read transaction (the chunk
// rows read, the faces not yet) until release().
class HeldLoad {
 public:
  // Returns only once the load sits in the hook, so whatever the test does next falls inside the
  // load. The stores must not be loaded yet: if the hook were never reached, this would wait for
  // ever.
  explicit HeldLoad(SearchIndex& index) {
    // A shared future can be copied, so the hook holds its own copy and can be copied along with
    // it.
    std::shared_future<void> go = release_.get_future().share();
    index.set_load_hook([this, go] {
      // A promise can be set only once, so the hook may run just once per HeldLoad.
      held_.set_value();
      go.wait();
    });
    std::future<void> held = held_.get_future();
    thread_ = std::thread([this, &index] { result_ = index.load_vectors(); });
    held.wait();
  }
  // Covers a test that leaves early on a failed assertion: destroying a joinable thread would end
  // the process, and the load has to be let go before it can be joined.
  ~HeldLoad() {
    if (thread_.joinable()) release();
  }

  // May be called once, since the promise cannot be set again. After the join the destructor finds
  // nothing left to do.
  Result<void> release() {
    release_.set_value();
    thread_.join();
    return result_;
  }

 private:
  std::promise<void> held_;
  std::promise<void> release_;
  std::thread thread_;
  // Written by the loading thread and read only after the join, which orders the two accesses
  // without a lock.
  Result<void> result_;
};

// Runs `read` on a thread of its own until it blocks (or ends); returns its outcome to come.
template <typename Read>
std::future<std::invoke_result_t<Read>> read_until_blocked(Read read, std::thread& thread) {
  std::atomic<pid_t> tid{0};
  // `tid` is a local captured by reference although the thread may outlive this call. The thread
  // touches it in its first statement only, and the poll below cannot succeed before that unless
  // the task has ended. `read` is copied for the same reason.
  std::packaged_task<std::invoke_result_t<Read>()> task([&tid, read] {
    tid = ::gettid();
    return read();
  });
  auto result = task.get_future();
  thread = std::thread(std::move(task));
  EXPECT_TRUE(test::poll_until([&] {
    // Zero means the thread has not noted its id yet. A finished result also ends the poll, so a
    // reader that never blocks is reported by the caller's own check and not by a timeout here.
    return result.wait_for(0s) == std::future_status::ready || (tid != 0 && thread_sleeps(tid));
  }));
  return result;
}

// Sorted, so the tests that use it do not depend on where the store puts its rows. Removed rows
// still count in rows() and are skipped.
std::vector<int64_t> live_ids(const EmbeddingStore& st) {
  std::vector<int64_t> ids;
  for (size_t row = 0; row < st.rows(); ++row) {
    if (st.live(row)) ids.push_back(st.id(row));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Keeps the order of the query, so a caller comparing with live_ids() has to ask for ORDER BY id.
std::vector<int64_t> ids_of(SearchIndex& index, const std::string& sql) {
  return index.on_library([&](db::Database& conn) {
    std::vector<int64_t> ids;
    Result<db::Statement> st = conn.prepare(sql);
    EXPECT_TRUE(st) << sql;
    while (st && *st->step()) ids.push_back(st->column_int64(0));
    return ids;
  });
}

// The small library written under `root` and opened again, its stores not loaded yet.
std::unique_ptr<SearchIndex> reopened_library(const fs::path& root) {
  // The temporary index is destroyed at the end of this statement, so the file is written and
  // closed before the next line opens it again.
  fill_library(*open_index(root));
  return open_index(root);
}

TEST(SearchIndexLoadTest, OpenLeavesTheStoresToTheLoadAndTheFirstReaderLoadsThem) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = reopened_library(tmp.path());
  ASSERT_TRUE(index->set_active_face_tier(true));
  // Nobody asked for the stores yet: a change to them waits for the load, which applies it to
  // what it read.
  const int64_t video[] = {2};
  // An empty replacement removes the video's faces from the store while rows 11 and 12 stay in the
  // database. A load that forgot the waiting change would bring them back, and the check below
  // would see 10, 11 and 12.
  index->replace_face_vectors(video, kCompactTier, {});
  EXPECT_EQ(index->read_chunk_vectors(live_ids), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(index->read_face_vectors(live_ids), (std::vector<int64_t>{10}));
  EXPECT_TRUE(index->load_vectors());  // already loaded: returns at once
}

TEST(SearchIndexLoadTest, ReaderDuringTheLoadWaitsForItAndGetsTheSameHits) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = reopened_library(tmp.path());
  ASSERT_TRUE(index->set_active_face_tier(true));
  const std::vector<float> query = {1.0f, 0.5f};
  auto scores = [&] {
    return index->read_chunk_vectors([&](const EmbeddingStore& st) {
      std::vector<std::pair<int64_t, float>> out;
      const std::vector<float> all = st.score_all(query);
      for (size_t row = 0; row < st.rows(); ++row) out.emplace_back(st.id(row), all[row]);
      return out;
    });
  };
  auto face_rows = [&] { return index->read_face_vectors(live_ids); };

  // Has to exist before the readers start: the first reader to arrive would otherwise run the load
  // itself instead of waiting for one.
  HeldLoad load(*index);
  std::thread chunk_reader, face_reader;
  auto early_scores = read_until_blocked(scores, chunk_reader);
  auto early_faces = read_until_blocked(face_rows, face_reader);
  // The helper also returns when a reader finishes early, so a timeout here is what proves that it
  // is still blocked.
  EXPECT_EQ(early_scores.wait_for(0s), std::future_status::timeout);  // waits for the load
  EXPECT_EQ(early_faces.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(load.release());
  chunk_reader.join();
  face_reader.join();

  const std::vector<std::pair<int64_t, float>> early = early_scores.get();
  ASSERT_EQ(early.size(), 2u);
  // The same query after the load must give the same ids and scores, so the waiting reader saw the
  // complete store and not a partly filled one.
  EXPECT_EQ(early, scores());
  EXPECT_GT(early[0].second, early[1].second);
  EXPECT_EQ(early_faces.get(), (std::vector<int64_t>{10, 11, 12}));
}

TEST(SearchIndexLoadTest, ChangesMadeDuringTheLoadAreKept) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = reopened_library(tmp.path());
  ASSERT_TRUE(index->set_active_face_tier(true));
  {
    HeldLoad load(*index);
    // The load has read the chunk rows: a file written now is not in what it read.
    db::FileRowValues row;
    row.folder_id = "f";
    row.path = "/n.pdf";
    row.name = "n.pdf";
    row.kind = "document";
    row.model = "compact";
    row.detail = "standard";
    std::vector<db::ChunkValues> chunks(2);
    chunks[0].vector = {1.0f, {3, 4}};
    chunks[0].text = "new page";
    // This chunk gets no text, so the count of rows with text further down can tell the two new
    // chunks apart.
    chunks[1].vector = {1.0f, {5, 6}};
    ASSERT_TRUE(index->write_indexed_file(row, std::move(chunks)));
    // And one removed now still is, with its face.
    const std::string gone[] = {"/p.jpg"};
    // The load has already read this photo's chunk, so it must drop that row at the end instead of
    // publishing it.
    ASSERT_TRUE(index->remove_files_by_path(gone));
    ASSERT_TRUE(load.release());
  }
  EXPECT_EQ(index->read_chunk_vectors(live_ids),
            ids_of(*index, "SELECT id FROM chunks ORDER BY id"));
  // Two chunks at first, less the removed photo's one, plus the two just written: three.
  EXPECT_EQ(index->read_chunk_vectors(live_ids).size(), 3u);
  EXPECT_EQ(index->read_face_vectors(live_ids), (std::vector<int64_t>{11, 12}));
  const size_t text_rows = index->read_chunk_vectors([](const EmbeddingStore& st) {
    size_t n = 0;
    for (size_t row = 0; row < st.rows(); ++row) n += st.live(row) && st.text(row) ? 1 : 0;
    return n;
  });
  EXPECT_EQ(text_rows, 2u);  // d.pdf's page and the new file's page
}

TEST(SearchIndexLoadTest, WholeReloadDuringTheLoadWins) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = reopened_library(tmp.path());
  {
    HeldLoad load(*index);
    // Rows deleted behind the stores' back and a whole reload: what the load read is outdated.
    index->on_library([](db::Database& conn) { exec(conn, "DELETE FROM files WHERE id = 3"); });
    // This reload reads the table without chunk 2, while the held load still has that chunk in
    // hand and finishes later. The later finish must not overwrite the newer stores, yet the load
    // itself still reports success.
    ASSERT_TRUE(index->reload_vector_stores());
    ASSERT_TRUE(load.release());
  }
  EXPECT_EQ(index->read_chunk_vectors(live_ids), (std::vector<int64_t>{1}));
}

TEST(SearchIndexLoadTest, FailedLoadIsTakenAsAFailedOpen) {
  // The load reads chunks before faces, so the two tables make it fail at its start and after part
  // of it has succeeded. Both must end in the same state.
  for (const std::string table : {"chunks", "faces"}) {
    SCOPED_TRACE(table);
    test::TempDir tmp;
    {
      std::unique_ptr<SearchIndex> index = open_index(tmp.path());
      fill_library(*index);
    }
    corrupt_table(tmp.path(), table);
    std::unique_ptr<SearchIndex> index = open_index(tmp.path());
    ASSERT_EQ(index->problem(), IndexProblem::kNone);
    ASSERT_TRUE(index->set_active_face_tier(true));
    const std::string folders[] = {"a"};
    // Queued before the failure, so that the empty queue afterwards shows the load clearing it.
    ASSERT_TRUE(index->enqueue(folders));

    // Every caller gets the load's failure, also one that comes after it.
    const Result<void> loaded = index->load_vectors();
    for (const Result<void>& outcome : {loaded, index->load_vectors()}) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().kind(), AppError::Kind::kDatabase);
    }
    EXPECT_EQ(index->problem(), IndexProblem::kDamaged);
    EXPECT_TRUE(index->jobs().job_snapshot().queue.empty());
    EXPECT_FALSE(index->enqueue(folders));
    // The damaged file is no longer read: the empty fallback answers in its place.
    EXPECT_EQ(count(*index, "SELECT count(*) FROM files"), 0);
    EXPECT_EQ(index->read_chunk_vectors(live_ids), std::vector<int64_t>{});
    EXPECT_EQ(index->read_face_vectors(live_ids), std::vector<int64_t>{});
  }
}

TEST(SearchIndexFacesTest, PurgeDeletesCropsOfRemovedFaces) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  fill_library(*index);
  fs::create_directories(face_crops_dir(*index));
  for (int64_t id : {10, 11, 12}) std::ofstream(face_crop_path(*index, id)) << "jpg";
  index->on_library([](db::Database& conn) {
    // File 2 owns faces 11 and 12, so their crops have to go, while the crop of face 10 in the
    // photo has to stay.
    exec(conn, "DELETE FROM files WHERE id = 2; INSERT INTO faces_gone (id) VALUES (77)");
  });
  // People is off: syncing only purges; 77 has no crop file and is forgotten all the same.
  ASSERT_TRUE(index->sync_file_faces(2));
  EXPECT_TRUE(fs::exists(face_crop_path(*index, 10)));
  EXPECT_FALSE(fs::exists(face_crop_path(*index, 11)));
  EXPECT_FALSE(fs::exists(face_crop_path(*index, 12)));
  EXPECT_EQ(count(*index, "SELECT count(*) FROM faces_gone"), 0);
}

TEST(SearchIndexVectorsTest, ReplaceAndRemoveFileVectors) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  fill_library(*index);
  ASSERT_TRUE(index->set_active_face_tier(true));
  ASSERT_TRUE(index->load_library(index->index_dir()));
  const int64_t photo[] = {1};
  // Changes the store alone: chunk 1 gives way to 5 and 6, although the database still has its
  // row.
  index->replace_chunk_vectors(photo, {StoreEntry{"image", {1.0f, {1, 1}}, 5, 1, false},
                                       StoreEntry{"image", {1.0f, {2, 2}}, 6, 1, false}});
  // Hides the sorting helper of the same name. This one keeps the store's row order, so the
  // expected lists also state that new rows come after those that stayed.
  auto live_ids = [](const EmbeddingStore& st) {
    std::vector<int64_t> ids;
    for (size_t row = 0; row < st.rows(); ++row) {
      if (st.live(row)) ids.push_back(st.id(row));
    }
    return ids;
  };
  EXPECT_EQ(index->read_chunk_vectors(live_ids), (std::vector<int64_t>{2, 5, 6}));
  // One call clears the file from both stores: chunks 5 and 6 here, and face 10 as the last check
  // shows.
  index->remove_file_vectors(photo);
  EXPECT_EQ(index->read_chunk_vectors(live_ids), (std::vector<int64_t>{2}));
  EXPECT_EQ(index->read_face_vectors(live_ids), (std::vector<int64_t>{11, 12}));
}

TEST(SearchIndexJobsTest, QueueCancelAndBlock) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  // The repeated "a" within one call is queued only once.
  const std::string ab[] = {"a", "b", "a"};
  EXPECT_TRUE(index->enqueue(ab));  // the caller starts the worker
  EXPECT_EQ(index->jobs().job_snapshot().queue, (std::deque<std::string>{"a", "b"}));
  // Waiting work is enough to refuse a block, even before any folder has been taken.
  EXPECT_EQ(index->jobs().block_jobs().error().kind(), AppError::Kind::kIndexBusy);

  EXPECT_EQ(index->jobs().next_job(), "a");
  const std::string again[] = {"a", "c"};
  // The result tells whether a worker must be started, not whether something was queued: "c" joins
  // the queue although this returns false.
  EXPECT_FALSE(index->enqueue(again));  // "a" is being indexed; a worker already runs
  EXPECT_EQ(index->jobs().job_snapshot().queue, (std::deque<std::string>{"b", "c"}));

  // With false, only the current work is told to stop; both waiting folders remain.
  index->jobs().cancel_jobs(false);
  EXPECT_TRUE(index->jobs().cancelled());
  EXPECT_EQ(index->jobs().job_snapshot().queue.size(), 2u);
  EXPECT_EQ(index->jobs().next_job(), "b");  // taking the next folder clears the flag
  EXPECT_FALSE(index->jobs().cancelled());

  // Damage goes further than the cancel above: it raises the same flag and also empties the queue.
  index->mark_damaged();
  EXPECT_EQ(index->problem(), IndexProblem::kDamaged);
  EXPECT_TRUE(index->jobs().cancelled());
  {
    const JobState jobs = index->jobs().job_snapshot();
    EXPECT_TRUE(jobs.queue.empty());
    EXPECT_EQ(jobs.current, "b");  // the folder being indexed stays current
  }
  index->jobs().finish_job();
  EXPECT_EQ(index->jobs().next_job(), std::nullopt);
  EXPECT_FALSE(index->jobs().job_snapshot().running);
  EXPECT_FALSE(index->jobs().cancelled());  // an empty queue clears it too

  // Blocking works now that the queue is empty and no job runs. A block also excludes a second one
  // until unblock_jobs().
  ASSERT_TRUE(index->jobs().block_jobs());
  EXPECT_EQ(index->jobs().block_jobs().error().kind(), AppError::Kind::kIndexBusy);
  index->jobs().unblock_jobs();
  EXPECT_TRUE(index->jobs().block_jobs());
}

TEST(SearchIndexJobsTest, AFacesStopHoldsForTheFolderBeingIndexedUntilItsJobEnds) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  JobQueue& jobs = index->jobs();
  const std::string ab[] = {"a", "b"};
  ASSERT_TRUE(index->enqueue(ab));
  ASSERT_EQ(jobs.next_job(), "a");
  // "b" is queued but not current, so this must affect neither the running job nor the later one
  // for "b".
  jobs.stop_faces("b", FacesStop::kAll);  // only waits
  EXPECT_EQ(jobs.faces_stop(), FacesStop::kNone);
  jobs.stop_faces("a", FacesStop::kAll);
  jobs.stop_faces("a", FacesStop::kVideos);  // the wider stop stays
  EXPECT_EQ(jobs.faces_stop(), FacesStop::kAll);
  // What the stop leaves out needs a job of its own: the folder can be queued again.
  const std::string a[] = {"a"};
  // A folder being indexed is normally not queued again; the stop above lifts that. The result is
  // still false because a worker is already running.
  EXPECT_FALSE(index->enqueue(a));
  EXPECT_EQ(jobs.job_snapshot().queue, (std::deque<std::string>{"b", "a"}));
  EXPECT_EQ(jobs.next_job(), "b");
  // The stop was for "a" and ends with its job, so it must not carry over to the next folder.
  EXPECT_EQ(jobs.faces_stop(), FacesStop::kNone);
}

TEST(SearchIndexHoldTest, WaiterAtThePauseGateReturnsOnCancelAndOnDamage) {
  for (bool by_damage : {false, true}) {
    SCOPED_TRACE(by_damage);
    test::TempDir tmp;
    std::unique_ptr<SearchIndex> index = open_index(tmp.path());
    index->jobs().wait_while_held();  // not paused: returns at once

    // Set before the waiter starts, or the thread could pass the gate before it closes.
    index->jobs().set_user_hold(true);
    std::atomic<pid_t> waiter_tid{0};
    std::packaged_task<void()> wait([&] {
      waiter_tid = ::gettid();
      index->jobs().wait_while_held();
    });
    std::future<void> done = wait.get_future();
    std::thread waiter(std::move(wait));
    // Past that mark the waiter can only sleep at the gate: once it sleeps, it is held there.
    EXPECT_TRUE(test::poll_until([&] {
      return done.wait_for(0s) == std::future_status::ready ||
             (waiter_tid != 0 && thread_sleeps(waiter_tid));
    }));
    EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);  // held
    if (by_damage) {
      index->mark_damaged();
    } else {
      index->jobs().cancel_jobs(false);
    }
    // The wait ends through the cancel flag, not through the hold, so a worker can stop while the
    // user's pause remains. If the wake-up were missing, this join would hang.
    waiter.join();  // returns although the user hold stays set
    EXPECT_TRUE(index->jobs().user_hold());
  }
}

TEST(SearchIndexHoldTest, ResumeReleasesTheWaiter) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  index->jobs().set_user_hold(true);
  // Nothing waits for the thread to reach the gate: it may arrive before or after the hold is
  // lifted, and it has to return in both cases.
  std::thread waiter([&] { index->jobs().wait_while_held(); });
  index->jobs().set_user_hold(false);
  waiter.join();
  // Resuming must not look like a cancel, or the worker would give up its job instead of going on.
  EXPECT_FALSE(index->jobs().cancelled());
}

TEST(SearchIndexLocksTest, PoisonedIndexLockRefusesLaterUsers) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  ASSERT_TRUE(index->load_vectors());  // so that setting the tier reloads under "index lock"
  // The exception is caught inside the thread, because one that leaves a thread's function ends
  // the process. By then it has passed through on_library(), and that is what poisons the lock.
  std::thread([&] {
    try {
      index->on_library(
          [](db::Database&) { throw std::runtime_error("statement sequence failed half way"); });
    } catch (const std::runtime_error&) {
    }
  }).join();
  // Caught by hand instead of with EXPECT_THROW, so the message naming the lock can be checked as
  // well.
  try {
    index->on_library([](db::Database&) {});
    FAIL() << "a poisoned lock was taken";
  } catch (const LockPoisoned& e) {
    EXPECT_STREQ(e.what(), "index lock poisoned");
  }
  // The refusal belongs to the lock and not to on_library(): another method that needs it throws
  // too, instead of working on a half-finished sequence of statements.
  EXPECT_THROW(index->set_active_face_tier(true), LockPoisoned);
}

}  // namespace
}  // namespace lumetra::index
