#include "library/vector_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "library/db_files.h"
#include "library/db_library.h"
#include "library/db_vectors.h"
#include "library/search_index.h"
#include "library/store.h"
#include "settings/data_layout.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDim = 8;

std::vector<StoreEntry> random_entries(size_t n, int64_t& next_id, int64_t file_ids,
                                       std::mt19937_64& rng) {
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<StoreEntry> out;
  for (size_t i = 0; i < n; ++i) {
    std::vector<float> v(kDim);
    for (float& x : v) x = value(rng);
    const int64_t id = next_id++;
    out.push_back({id % 3 == 0 ? "document" : "image", store::quantize(v), id,
                   static_cast<int64_t>(rng() % file_ids), id % 2 == 0});
  }
  return out;
}

// Every row of both stores, removed ones included, and one query's scores.
void expect_same_rows(const EmbeddingStore& got, const EmbeddingStore& want) {
  ASSERT_EQ(got.rows(), want.rows());
  ASSERT_EQ(got.dim(), want.dim());
  EXPECT_EQ(got.removed(), want.removed());
  for (size_t r = 0; r < want.rows(); ++r) {
    ASSERT_EQ(got.id(r), want.id(r)) << r;
    EXPECT_EQ(got.file_id(r), want.file_id(r)) << r;
    EXPECT_EQ(got.scale(r), want.scale(r)) << r;
    EXPECT_EQ(got.text(r), want.text(r)) << r;
    EXPECT_EQ(got.kind(r), want.kind(r)) << r;
    EXPECT_TRUE(std::ranges::equal(got.row_values(r), want.row_values(r))) << r;
  }
  const std::vector<float> query = {0.5f, -0.25f, 1.0f, 0.0f, 0.75f, -1.0f, 0.125f, 0.3f};
  EXPECT_EQ(got.score_all(query), want.score_all(query));
}

// A store kept in its file goes through appends within its room, appends past it (a rewrite),
// removals marked in place and a compaction (a rewrite), beside the same changes in memory; after
// each, both the store and the file opened afresh hold what memory holds.
TEST(VectorFileTest, StoreKeptInFileFollowsEveryChange) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / kVectorFileName;
  std::mt19937_64 rng(5);
  int64_t next_id = 1;
  EmbeddingStore memory;
  EmbeddingStore kept;
  const std::vector<StoreEntry> first = random_entries(300, next_id, 40, rng);
  memory.append(first);
  kept.append(first);
  ASSERT_TRUE(kept.keep_in_file(path, {7, 1}));
  ASSERT_NE(kept.file(), nullptr);
  const size_t room = kept.file()->capacity();

  const std::function<void(EmbeddingStore&)> steps[] = {
      [&, batch = random_entries(20, next_id, 40, rng)](EmbeddingStore& s) { s.append(batch); },
      [](EmbeddingStore& s) {
        s.remove_files({3, 4});
      },
      [&, batch = random_entries(room, next_id, 40, rng)](EmbeddingStore& s) { s.append(batch); },
      [](EmbeddingStore& s) {
        std::unordered_set<int64_t> many;
        for (int64_t f = 0; f < 20; ++f) many.insert(f);
        s.remove_files(many);
      },
      [&, batch = random_entries(5, next_id, 40, rng)](EmbeddingStore& s) {
        s.replace_files(std::vector<int64_t>{30}, batch);
      },
  };
  int64_t generation = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(generation);
    step(memory);
    step(kept);
    kept.stamp({7, ++generation});
    ASSERT_NE(kept.file(), nullptr);
    expect_same_rows(kept, memory);
    std::optional<EmbeddingStore> reopened = EmbeddingStore::from_file(path, {7, generation});
    ASSERT_TRUE(reopened);
    expect_same_rows(*reopened, memory);
    EXPECT_TRUE(reopened->verify());  // the block checksums followed too
  }
  EXPECT_GT(kept.file()->capacity(), room);                  // it grew
  EXPECT_LT(kept.rows(), static_cast<size_t>(next_id - 1));  // and was compacted
}

// The file is opened only when it is whole and stamped with the state asked for.
TEST(VectorFileTest, FileThatDoesNotMatchIsNotOpened) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    VectorStamp asked = {7, 2};
  };
  const Case cases[] = {
      {"matching", [](const fs::path&) {}},
      {"missing", [](const fs::path& p) { fs::remove(p); }},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1); }},
      {"longer", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 1); }},
      {"header torn",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(9);  // inside the format version
         f.put('\x7f');
       }},
      {"stale", [](const fs::path&) {}, {7, 3}},
      {"another library", [](const fs::path&) {}, {8, 2}},
      {"removal under way",
       [](const fs::path& p) {
         std::optional<VectorFile> f = VectorFile::open(p, {7, 2});
         ASSERT_TRUE(f);
         const size_t first_row[] = {0};
         ASSERT_TRUE(f->mark_removed(first_row));  // and no stamp: a crash before it
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path path = tmp.path() / kVectorFileName;
    std::mt19937_64 rng(9);
    int64_t next_id = 1;
    EmbeddingStore store;
    store.append(random_entries(50, next_id, 10, rng));
    ASSERT_TRUE(store.keep_in_file(path, {7, 2}));
    store = EmbeddingStore();  // lets go of the file
    c.spoil(path);
    EXPECT_EQ(EmbeddingStore::from_file(path, c.asked).has_value(),
              std::string_view(c.name) == "matching");
  }
}

// --- The library's chunk store and its file.

using Rows = std::map<int64_t, std::tuple<int64_t, float, bool, uint8_t, std::vector<int8_t>>>;

Rows live_rows(const EmbeddingStore& s) {
  Rows out;
  for (size_t r = 0; r < s.rows(); ++r) {
    if (!s.live(r)) continue;
    out[s.id(r)] = {s.file_id(r),
                    s.scale(r),
                    s.text(r),
                    s.kind(r),
                    {s.row_values(r).begin(), s.row_values(r).end()}};
  }
  return out;
}

// What the library's rows hold, read from the database alone.
Rows database_rows(const fs::path& root) {
  const fs::path db_file = data_layout::index_dir(root) / db::kDatabaseFile;
  Result<db::Database> conn = db::Database::open_read_only(db_file.string());
  EXPECT_TRUE(conn);
  if (!conn) return {};
  Result<EmbeddingStore> loaded = EmbeddingStore::load_chunks(*conn);
  EXPECT_TRUE(loaded);
  return loaded ? live_rows(*loaded) : Rows{};
}

db::FileRowValues document_row(int n) {
  db::FileRowValues row;
  row.folder_id = "f";
  row.name = "doc-" + std::to_string(n) + ".pdf";
  row.path = "/docs/" + row.name;
  row.kind = "document";
  row.size = 1000 + n;
  row.modified = 1'700'000'000 + n;
  row.indexed_at = row.modified;
  row.hash = "f:" + std::to_string(n);
  return row;
}

std::vector<db::ChunkValues> chunks_of(int n) {
  std::vector<db::ChunkValues> chunks(3);
  for (int c = 0; c < 3; ++c) {
    std::vector<float> v(kDim, 0.1f);
    v[static_cast<size_t>((n + c) % kDim)] = 1.0f;
    chunks[c].vector = store::quantize(v);
    if (c == 0) chunks[c].text = "page " + std::to_string(n);
    chunks[c].page = static_cast<uint32_t>(c + 1);
  }
  return chunks;
}

ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Flips bits of one byte of the file: `at` bytes into the column `column` of the file's layout.
void flip_byte(const fs::path& p, VectorStamp stamp, size_t VectorFileLayout::*column, size_t at,
               char mask) {
  size_t capacity = 0;
  size_t dim = 0;
  {
    std::optional<VectorFile> f = VectorFile::open(p, stamp);
    ASSERT_TRUE(f);
    capacity = f->capacity();
    dim = f->dim();
  }
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(vector_file_layout(capacity, dim).*column + at));
  const char old = static_cast<char>(f.get());
  f.seekp(static_cast<std::streamoff>(vector_file_layout(capacity, dim).*column + at));
  f.put(static_cast<char>(old ^ mask));
  ASSERT_TRUE(f.good());
}

VectorStamp stamp_of(SearchIndex& index) {
  return index.on_library([](db::Database& conn) { return db::vector_stamp(conn); }).value();
}

class LibraryVectorFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<SearchIndex> open_loaded() {
    std::unique_ptr<SearchIndex> index = SearchIndex::open(tmp_.path(), {}).value();
    EXPECT_EQ(index->problem(), IndexProblem::kNone);
    EXPECT_TRUE(index->load_vectors());
    return index;
  }

  // The store of a fresh start: kept in its file, holding what the database holds.
  void expect_start_holds_database(SearchIndex& index) {
    index.read_chunk_vectors([&](const EmbeddingStore& s) {
      EXPECT_NE(s.file(), nullptr);
      EXPECT_EQ(live_rows(s), database_rows(tmp_.path()));
    });
  }

  fs::path file() const { return data_layout::index_dir(tmp_.path()) / kVectorFileName; }

  test::TempDir tmp_;
};

// A library used over a session (files written, one file removed, one written again) keeps its
// file in step: the next start maps it as it is, without rebuilding it.
TEST_F(LibraryVectorFileTest, NextStartMapsTheFileTheSessionKeptInStep) {
  {
    std::unique_ptr<SearchIndex> index = open_loaded();
    for (int n = 0; n < 6; ++n)
      ASSERT_TRUE(index->write_indexed_file(document_row(n), chunks_of(n)));
    const std::string gone[] = {"/docs/doc-2.pdf"};
    ASSERT_TRUE(index->remove_files_by_path(gone));
    ASSERT_TRUE(index->write_indexed_file(document_row(4), chunks_of(40)));
    expect_start_holds_database(*index);
  }
  const ino_t written = inode_of(file());
  std::unique_ptr<SearchIndex> index = open_loaded();
  expect_start_holds_database(*index);
  EXPECT_EQ(inode_of(file()), written);
  EXPECT_EQ(database_rows(tmp_.path()).size(), 15u);
}

// A file that does not match the database after a crash (stale, cut short, torn, missing, left
// changing), or whose columns changed behind the program's back with a header that still matches
// (bit rot, a torn page, another program; even where the changed value looks like any other), is
// rebuilt from the database at the next start, with the database's rows; the start after that
// maps the rebuilt file.
TEST_F(LibraryVectorFileTest, StartRebuildsAFileTheDatabaseMovedPast) {
  struct Case {
    const char* name;
    std::function<void(SearchIndex&, const fs::path&)> spoil;
  };
  // Flips bits of the byte `at` bytes into a column; row 3 is document 1's first chunk, which has
  // text.
  const auto flip = [](size_t VectorFileLayout::*column, size_t at, char mask) {
    return [=](SearchIndex& index, const fs::path& p) {
      flip_byte(p, stamp_of(index), column, at, mask);
    };
  };
  const Case cases[] = {
      {"a value", flip(&VectorFileLayout::values, 3 * kDim + 2, 0x01)},
      {"a scale made huge", flip(&VectorFileLayout::scales, 3 * sizeof(float) + 3, 0x40)},
      {"an id", flip(&VectorFileLayout::ids, 3 * sizeof(int64_t), 0x01)},
      {"a file id", flip(&VectorFileLayout::file_ids, 3 * sizeof(int64_t), 0x01)},
      {"a text flag", flip(&VectorFileLayout::text, 3, 0x01)},
      {"a kind, document to video", flip(&VectorFileLayout::kinds, 3, 0x03)},
      {"a block checksum", flip(&VectorFileLayout::checksums, 0, 0x01)},
      {"committed, not yet written",
       [](SearchIndex& index, const fs::path&) {
         // The commit alone, as a crash just after it leaves it.
         index.on_library([](db::Database& conn) {
           ASSERT_TRUE(db::write_file(conn, document_row(9), chunks_of(9)));
         });
       }},
      {"cut short", [](SearchIndex&, const fs::path& p) { fs::resize_file(p, 4096 + 7); }},
      {"header torn",
       [](SearchIndex&, const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(48);  // inside the generation
         f.put('\x55');
       }},
      {"missing", [](SearchIndex&, const fs::path& p) { fs::remove(p); }},
      {"removal under way",
       [](SearchIndex& index, const fs::path& p) {
         std::optional<VectorFile> f = VectorFile::open(p, stamp_of(index));
         ASSERT_TRUE(f);
         const size_t first_row[] = {0};
         ASSERT_TRUE(f->mark_removed(first_row));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_layout::index_dir(tmp_.path()));
    {
      std::unique_ptr<SearchIndex> index = open_loaded();
      for (int n = 0; n < 4; ++n) {
        ASSERT_TRUE(index->write_indexed_file(document_row(n), chunks_of(n)));
      }
      c.spoil(*index, file());
    }
    {
      std::unique_ptr<SearchIndex> index = open_loaded();
      expect_start_holds_database(*index);
    }
    const ino_t rebuilt = inode_of(file());
    std::unique_ptr<SearchIndex> index = open_loaded();
    expect_start_holds_database(*index);
    EXPECT_EQ(inode_of(file()), rebuilt);
  }
}

// A changed byte is not taken in by changes made before the start has checked the file: a file
// written again while the load runs (its rows removed in place and appended) still leads to a
// rebuild, not to a file whose checks now match the changed byte.
TEST_F(LibraryVectorFileTest, ChangeDuringTheLoadDoesNotHideAChangedByte) {
  VectorStamp stamp;
  {
    std::unique_ptr<SearchIndex> index = open_loaded();
    for (int n = 0; n < 4; ++n)
      ASSERT_TRUE(index->write_indexed_file(document_row(n), chunks_of(n)));
    stamp = stamp_of(*index);
  }
  flip_byte(file(), stamp, &VectorFileLayout::values, 10 * kDim + 1, 0x01);
  std::unique_ptr<SearchIndex> index = SearchIndex::open(tmp_.path(), {}).value();
  index->set_load_hook(
      [&] { ASSERT_TRUE(index->write_indexed_file(document_row(1), chunks_of(10))); });
  ASSERT_TRUE(index->load_vectors());
  expect_start_holds_database(*index);
  index.reset();
  index = open_loaded();
  expect_start_holds_database(*index);
}

// Another program cuts the file short while the library is open: the next search, or the next
// change, finds the store rebuilt from the database instead of reading past the file's end.
TEST_F(LibraryVectorFileTest, FileCutShortWhileOpenIsRebuilt) {
  struct Case {
    const char* name;
    off_t keep;
    bool change_first;
  };
  const Case cases[] = {
      {"to its header, then a search", 4096, false},
      {"inside the values, then a search", 4096 + 100, false},
      {"to nothing, then a change", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_layout::index_dir(tmp_.path()));
    std::unique_ptr<SearchIndex> index = open_loaded();
    for (int n = 0; n < 4; ++n)
      ASSERT_TRUE(index->write_indexed_file(document_row(n), chunks_of(n)));
    expect_start_holds_database(*index);
    ASSERT_EQ(::truncate(file().c_str(), c.keep), 0);
    if (c.change_first) {
      ASSERT_TRUE(index->write_indexed_file(document_row(2), chunks_of(20)));
    }
    expect_start_holds_database(*index);
  }
}

// Moving the data folder carries the file along: the library reopened at the new place maps it.
TEST_F(LibraryVectorFileTest, DataFolderMoveCarriesTheFile) {
  std::unique_ptr<SearchIndex> index = open_loaded();
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(index->write_indexed_file(document_row(n), chunks_of(n)));
  const ino_t before = inode_of(file());
  test::TempDir other;
  ASSERT_TRUE(index->relocate(other.path(), [](const fs::path&) { return std::nullopt; }));
  const fs::path moved = data_layout::index_dir(other.path()) / kVectorFileName;
  EXPECT_EQ(inode_of(moved), before);  // a rename on one file system
  index->read_chunk_vectors([&](const EmbeddingStore& s) {
    ASSERT_NE(s.file(), nullptr);
    EXPECT_EQ(s.file()->path(), moved);
    EXPECT_EQ(live_rows(s).size(), 9u);
  });
}

// A restored library comes without a vector file (backups hold the database and the pictures):
// swapping it in builds one from its rows, and the live library's file, set aside with it, is
// not taken for it.
TEST_F(LibraryVectorFileTest, SwappedInLibraryGetsItsOwnFile) {
  std::unique_ptr<SearchIndex> index = open_loaded();
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(index->write_indexed_file(document_row(n), chunks_of(n)));
  const fs::path staging = tmp_.path() / kRestoreDirName;
  fs::create_directory(staging);
  const std::string into = "VACUUM INTO '" + (staging / db::kDatabaseFile).string() + "'";
  ASSERT_TRUE(index->on_library([&](db::Database& conn) { return conn.exec(into.c_str()); }));
  ASSERT_TRUE(index->write_indexed_file(document_row(7), chunks_of(7)));  // only the live one's

  ASSERT_TRUE(index->swap_in_library(staging));
  expect_start_holds_database(*index);
  index->read_chunk_vectors([](const EmbeddingStore& s) { EXPECT_EQ(live_rows(s).size(), 9u); });
}

}  // namespace
}  // namespace lumetra::index
