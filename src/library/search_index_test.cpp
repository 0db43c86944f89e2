#include "library/search_index.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

void exec(db::Database& db, const std::string& sql) {
  Result<void> done = db.exec(sql.c_str());
  ASSERT_TRUE(done) << sql << ": " << done.error().source().value_or("");
}

// Whether thread `tid` of this process sleeps in the kernel (state S of its /proc stat line):
// blocked in a wait, not just waiting for a core.
bool thread_sleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t name_end = line.rfind(')');  // the name in parentheses may hold anything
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

std::unique_ptr<SearchIndex> open_index(const fs::path& root, settings::Settings s = {}) {
  Result<std::unique_ptr<SearchIndex>> index = SearchIndex::open(root, s);
  EXPECT_TRUE(index);
  return index ? std::move(*index) : nullptr;
}

fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// A small library: a photo with one face, a video with two, a document with a text chunk.
void fill_library(SearchIndex& index) {
  index.on_library([](db::Database& conn) {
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
  ASSERT_EQ(::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1), 0);
  const fs::path config = tmp.path() / "config";
  Result<fs::path> default_root = app_data_dir();
  ASSERT_TRUE(default_root);
  EXPECT_EQ(*default_root, tmp.path() / kAppId);
  auto store = settings::SettingsStore::load(config, *default_root);
  ASSERT_TRUE(store);

  std::unique_ptr<SearchIndex> index = open_index((*store)->data_root());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->problem(), IndexProblem::kNone);
  const fs::path dir = tmp.path() / kAppId / "index";
  EXPECT_EQ(index->index_dir(), dir);
  EXPECT_EQ(index->thumbs_dir(), dir / "thumbs");
  EXPECT_EQ(index->previews_dir(), dir / "previews");
  EXPECT_EQ(face_crop_path(*index, 42), dir / "thumbs" / "faces" / "42.jpg");
  for (const fs::path& p : {tmp.path() / kAppId, dir, dir / "thumbs"}) {
    EXPECT_EQ(mode(p), fs::perms::owner_all) << p;
  }
  EXPECT_TRUE(fs::exists(dir / "lumetra.db"));
  EXPECT_FALSE(fs::exists(dir / "previews"));  // made on first use
  EXPECT_EQ(count(*index, "PRAGMA user_version"), db::kSchemaVersion);

  // With modelRoot set every path moves with it.
  auto changed = (*store)->update([&](settings::Settings& s) { s.model_root = tmp.path() / "m"; });
  ASSERT_TRUE(changed);
  EXPECT_EQ(data_layout::index_dir((*store)->data_root()), tmp.path() / "m" / "index");
}

TEST(SearchIndexOpenTest, LoadsVectorsAndFillsModelAndDetailOfOlderRows) {
  test::TempDir tmp;
  {
    std::unique_ptr<SearchIndex> index = open_index(tmp.path());
    fill_library(*index);
    index->on_library(
        [](db::Database& conn) { exec(conn, "UPDATE files SET model = 'precise' WHERE id = 1"); });
  }
  settings::Settings s;
  s.model_variant = settings::ModelVariant::kBalanced;
  s.image_detail = settings::ImageDetail::kHigh;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path(), s);
  EXPECT_EQ(index->read_chunk_vectors([](const EmbeddingStore& st) { return st.rows(); }), 2u);
  EXPECT_EQ(index->read_face_vectors([](const EmbeddingStore& st) { return st.rows(); }), 0u);
  EXPECT_EQ(count(*index, "SELECT count(*) FROM files WHERE model = 'balanced'"), 2);
  EXPECT_EQ(count(*index, "SELECT count(*) FROM files WHERE model = 'precise'"), 1);
  EXPECT_EQ(count(*index, "SELECT count(*) FROM files WHERE detail = 'high'"), 3);
}

TEST(SearchIndexOpenTest, GarbageDatabaseIsDamagedAndAnswersFromAnEmptyFallback) {
  test::TempDir tmp;
  fs::create_directories(tmp.path() / "index");
  std::ofstream(tmp.path() / "index" / "lumetra.db") << std::string(4096, '\x5a');
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->problem(), IndexProblem::kDamaged);
  EXPECT_EQ(count(*index, "SELECT count(*) FROM files"), 0);
  EXPECT_EQ(count(*index, "PRAGMA user_version"), db::kSchemaVersion);
  std::vector<float> query(256, 1.0f);
  EXPECT_TRUE(
      index->read_chunk_vectors([&](const EmbeddingStore& st) { return st.score_all(query); })
          .empty());
  const std::string folders[] = {"a"};
  EXPECT_FALSE(index->enqueue(folders));  // nothing is queued while damaged
  EXPECT_TRUE(index->jobs().job_snapshot().queue.empty());

  // Once the file is replaced by a sound library, loading it clears the damage.
  fs::remove(tmp.path() / "index" / "lumetra.db");
  ASSERT_TRUE(index->load_library(tmp.path() / "index"));
  EXPECT_EQ(index->problem(), IndexProblem::kNone);
}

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
  ASSERT_TRUE(index->load_library(tmp.path() / "good" / "index"));
  EXPECT_EQ(index->read_face_vectors([](const EmbeddingStore& st) { return st.rows(); }), 3u);

  fs::create_directories(tmp.path() / "bad");
  std::ofstream(tmp.path() / "bad" / "lumetra.db") << std::string(4096, 'x');
  index->on_library([](db::Database& conn) { conn = *db::open_in_memory(); });
  Result<void> loaded = index->load_library(tmp.path() / "bad");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), AppError::Kind::kDatabase);
  EXPECT_EQ(index->problem(), IndexProblem::kDamaged);
  EXPECT_EQ(index->read_chunk_vectors([](const EmbeddingStore& st) { return st.rows(); }), 0u);
}

TEST(SearchIndexFacesTest, ActiveTierLoadsFacesWithTheKindOfTheirFile) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  fill_library(*index);
  EXPECT_EQ(index->require_face_tier().error().kind(), AppError::Kind::kPeopleOff);

  ASSERT_TRUE(index->set_active_face_tier(true));
  EXPECT_EQ(index->active_face_tier(), "compact");
  EXPECT_EQ(index->require_face_tier(), settings::FaceTier::kCompact);
  auto kinds = [&] {
    return index->read_face_vectors([](const EmbeddingStore& st) {
      std::map<int64_t, int> out;
      for (size_t row = 0; row < st.rows(); ++row) {
        if (st.live(row)) out[st.id(row)] = st.kind(row);
      }
      return out;
    });
  };
  const std::map<int64_t, int> want = {{10, 0}, {11, 2}, {12, 2}};
  EXPECT_EQ(kinds(), want);

  // Syncing the video after its faces changed keeps the kind a reload gives.
  index->on_library([](db::Database& conn) { exec(conn, "DELETE FROM faces WHERE id = 12"); });
  ASSERT_TRUE(index->sync_file_faces(2));
  EXPECT_EQ(kinds(), (std::map<int64_t, int>{{10, 0}, {11, 2}}));

  // Entries of another tier change nothing.
  std::vector<StoreEntry> other = {StoreEntry{"image", {}, 99, 1, false}};
  const int64_t files[] = {1};
  index->replace_face_vectors(files, "standard", std::move(other));
  EXPECT_EQ(kinds(), (std::map<int64_t, int>{{10, 0}, {11, 2}}));

  ASSERT_TRUE(index->set_active_face_tier(false));
  EXPECT_FALSE(index->active_face_tier());
  EXPECT_TRUE(kinds().empty());
}

TEST(SearchIndexFacesTest, CorruptFaceTableFailsTheLoadAndMarksTheLibraryDamaged) {
  test::TempDir tmp;
  int64_t page_size = 0;
  int64_t faces_page = 0;
  {
    std::unique_ptr<SearchIndex> index = open_index(tmp.path());
    fill_library(*index);
    page_size = count(*index, "PRAGMA page_size");
    faces_page = count(*index, "SELECT rootpage FROM sqlite_master WHERE name = 'faces'");
  }
  {
    std::fstream db(tmp.path() / "index" / "lumetra.db",
                    std::ios::in | std::ios::out | std::ios::binary);
    db.seekp((faces_page - 1) * page_size);
    db << std::string(static_cast<size_t>(page_size), '\xff');
    ASSERT_TRUE(db.good());
  }
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  ASSERT_EQ(index->problem(), IndexProblem::kNone);

  Result<void> loaded = index->set_active_face_tier(true);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), AppError::Kind::kDatabase);
  EXPECT_EQ(index->problem(), IndexProblem::kDamaged);
  EXPECT_EQ(index->active_face_tier(), "compact");
  EXPECT_EQ(index->read_face_vectors([](const EmbeddingStore& st) { return st.rows(); }), 0u);
}

TEST(SearchIndexFacesTest, PurgeDeletesCropsOfRemovedFaces) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  fill_library(*index);
  fs::create_directories(face_crops_dir(*index));
  for (int64_t id : {10, 11, 12}) std::ofstream(face_crop_path(*index, id)) << "jpg";
  index->on_library([](db::Database& conn) {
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
  index->replace_chunk_vectors(photo, {StoreEntry{"image", {1.0f, {1, 1}}, 5, 1, false},
                                       StoreEntry{"image", {1.0f, {2, 2}}, 6, 1, false}});
  auto live_ids = [](const EmbeddingStore& st) {
    std::vector<int64_t> ids;
    for (size_t row = 0; row < st.rows(); ++row) {
      if (st.live(row)) ids.push_back(st.id(row));
    }
    return ids;
  };
  EXPECT_EQ(index->read_chunk_vectors(live_ids), (std::vector<int64_t>{2, 5, 6}));
  index->remove_file_vectors(photo);
  EXPECT_EQ(index->read_chunk_vectors(live_ids), (std::vector<int64_t>{2}));
  EXPECT_EQ(index->read_face_vectors(live_ids), (std::vector<int64_t>{11, 12}));
}

TEST(SearchIndexJobsTest, QueueCancelAndBlock) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  const std::string ab[] = {"a", "b", "a"};
  EXPECT_TRUE(index->enqueue(ab));  // the caller starts the worker
  EXPECT_EQ(index->jobs().job_snapshot().queue, (std::deque<std::string>{"a", "b"}));
  EXPECT_EQ(index->jobs().block_jobs().error().kind(), AppError::Kind::kIndexBusy);

  EXPECT_EQ(index->jobs().next_job(), "a");
  const std::string again[] = {"a", "c"};
  EXPECT_FALSE(index->enqueue(again));  // "a" is being indexed; a worker already runs
  EXPECT_EQ(index->jobs().job_snapshot().queue, (std::deque<std::string>{"b", "c"}));

  index->jobs().cancel_jobs(false);
  EXPECT_TRUE(index->jobs().cancelled());
  EXPECT_EQ(index->jobs().job_snapshot().queue.size(), 2u);
  EXPECT_EQ(index->jobs().next_job(), "b");  // taking the next folder clears the flag
  EXPECT_FALSE(index->jobs().cancelled());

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

  ASSERT_TRUE(index->jobs().block_jobs());
  EXPECT_EQ(index->jobs().block_jobs().error().kind(), AppError::Kind::kIndexBusy);
  index->jobs().unblock_jobs();
  EXPECT_TRUE(index->jobs().block_jobs());
}

TEST(SearchIndexHoldTest, WaiterAtThePauseGateReturnsOnCancelAndOnDamage) {
  for (bool by_damage : {false, true}) {
    SCOPED_TRACE(by_damage);
    test::TempDir tmp;
    std::unique_ptr<SearchIndex> index = open_index(tmp.path());
    index->jobs().wait_while_held();  // not paused: returns at once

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
    waiter.join();  // returns although the user hold stays set
    EXPECT_TRUE(index->jobs().user_hold());
  }
}

TEST(SearchIndexHoldTest, ResumeReleasesTheWaiter) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  index->jobs().set_user_hold(true);
  std::thread waiter([&] { index->jobs().wait_while_held(); });
  index->jobs().set_user_hold(false);
  waiter.join();
  EXPECT_FALSE(index->jobs().cancelled());
}

TEST(SearchIndexLocksTest, PoisonedIndexLockRefusesLaterUsers) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = open_index(tmp.path());
  std::thread([&] {
    try {
      index->on_library(
          [](db::Database&) { throw std::runtime_error("statement sequence failed half way"); });
    } catch (const std::runtime_error&) {
    }
  }).join();
  try {
    index->on_library([](db::Database&) {});
    FAIL() << "a poisoned lock was taken";
  } catch (const LockPoisoned& e) {
    EXPECT_STREQ(e.what(), "index lock poisoned");
  }
  EXPECT_THROW(index->set_active_face_tier(true), LockPoisoned);
}

}  // namespace
}  // namespace lumetra::index
