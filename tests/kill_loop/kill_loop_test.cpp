// Indexing killed with SIGKILL at random moments while its folder changes must leave a library
// that passes SQLite's, FTS5's and the foreign keys' checks, opens without a problem, and, once
// indexed to the end, holds the same rows as a clean index of the same folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/jpeg_writer.h"
#include "library/db.h"
#include "library/db_library.h"
#include "library/search_index.h"
#include "settings/data_layout.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pictures.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path library_file(const fs::path& data) {
  return data_layout::index_dir(data) / index::db::kDatabaseFile;
}

void install_model(const fs::path& data) {
  std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
  test::install_stand_in_variant(data, settings::ModelVariant::kCompact,
                                 std::string(std::istreambuf_iterator<char>(in), {}));
}

pid_t start_indexer(const fs::path& data, const fs::path& folder) {
  return test::start_tool({LUMETRA_KILL_LOOP_INDEXER, data.string(), folder.string()});
}

// The folder's files: pictures and PDFs whose content depends on `version`.
class ChangingFolder {
 public:
  explicit ChangingFolder(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(dir_); }

  void write(const std::string& name, int version) {
    const fs::path path = dir_ / name;
    if (path.extension() == ".pdf") {
      std::vector<test::TestPage> pages;
      for (int p = 0; p <= version % 3; ++p) {
        pages.push_back(test::TestPage({"page " + std::to_string(p) + " of " + name,
                                        "version " + std::to_string(version) + " harbour lights"}));
      }
      std::ofstream(path, std::ios::binary | std::ios::trunc) << test::make_pdf(pages);
    } else {
      auto picture = test::checker_picture(96 + 8 * (version % 5), 64, 40 + version % 150, 30,
                                           version % 2 == 1);
      ASSERT_TRUE(imaging::write_jpeg(picture, path));
    }
  }

  // One random change: a new file, a rewritten one, a deleted one or a renamed picture. (A
  // renamed document keeps the embeddings made with its old name as its title, so it would
  // differ from a clean index by design.)
  void change(std::mt19937& random) {
    std::vector<fs::path> present;
    for (const auto& e : fs::directory_iterator(dir_)) present.push_back(e.path());
    std::sort(present.begin(), present.end());
    const int what = present.size() < 4 ? 0 : static_cast<int>(random() % 4);
    const int version = static_cast<int>(random() % 1000);
    if (what == 0) {
      write("new-" + std::to_string(next_++) + (random() % 3 == 0 ? ".pdf" : ".jpg"), version);
      return;
    }
    const fs::path& victim = present[random() % present.size()];
    if (what == 1) {
      write(victim.filename().string(), version);
    } else if (what == 2) {
      fs::remove(victim);
    } else if (victim.extension() == ".pdf") {
      write(victim.filename().string(), version);
    } else {
      fs::rename(victim, dir_ / ("moved-" + std::to_string(next_++) + victim.extension().string()));
    }
  }

  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
  int next_ = 0;
};

// Every row of `table` as text, sorted: the columns but `skipped` ones, a file id replaced by
// its file's path.
std::vector<std::string> rows_of(index::db::Database& db, const std::string& table,
                                 const std::set<std::string>& skipped) {
  std::string select;
  auto info = db.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
  EXPECT_TRUE(info);
  while (info && *info->step()) {
    const std::string column(info->column_text(0));
    if (skipped.count(column) != 0) continue;
    const std::string value =
        column == "file_id" ? "(SELECT path FROM files WHERE files.id = file_id)" : column;
    select += (select.empty() ? "" : " || '|' || ") + ("quote(" + value + ")");
  }
  std::vector<std::string> rows;
  auto st = db.prepare("SELECT " + select + " FROM " + table);
  EXPECT_TRUE(st) << table;
  while (st && *st->step()) rows.emplace_back(st->column_text(0));
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> single_column(index::db::Database& db, const char* sql) {
  std::vector<std::string> out;
  auto st = db.prepare(sql);
  EXPECT_TRUE(st) << sql;
  while (st && *st->step()) out.emplace_back(st->column_text(0));
  return out;
}

// The checks a library must pass after any kill.
void expect_sound(const fs::path& data) {
  ASSERT_TRUE(fs::exists(library_file(data)));
  auto db = index::db::Database::open(library_file(data).string());
  ASSERT_TRUE(db);
  EXPECT_EQ(single_column(*db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_TRUE(db->exec("INSERT INTO chunks_fts (chunks_fts) VALUES ('integrity-check')"));
  EXPECT_EQ(single_column(*db, "PRAGMA foreign_key_check"), std::vector<std::string>{});
  for (const std::string& thumb :
       single_column(*db, "SELECT thumb FROM files WHERE thumb IS NOT NULL")) {
    EXPECT_TRUE(fs::exists(thumb)) << "a row names a thumbnail that was never written: " << thumb;
  }
  db->close();
  auto opened = index::SearchIndex::open(data, settings::Settings{});
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)->problem(), index::IndexProblem::kNone);
}

TEST(KillLoopTest, KilledIndexingLeavesASoundLibraryThatFinishesLikeACleanOne) {
  test::TempDir dir;
  const fs::path killed = dir.path() / "killed";
  const fs::path clean = dir.path() / "clean";
  install_model(killed);
  install_model(clean);
  ChangingFolder folder(dir.path() / "photos");
  for (int i = 0; i < 12; ++i) {
    folder.write("file-" + std::to_string(i) + (i % 4 == 0 ? ".pdf" : ".jpg"), i);
  }

  // How long a whole run takes here, so that kills land anywhere inside one.
  const auto begin = Clock::now();
  ASSERT_EQ(test::wait_tool(start_indexer(killed, folder.path())), 0);
  const auto whole = std::max<int64_t>(
      50, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto stop_after = Clock::now() + std::chrono::seconds(30);
  int kills = 0;
  for (int round = 0; round < 40 && Clock::now() < stop_after; ++round) {
    for (int k = static_cast<int>(random() % 3); k >= 0; --k) folder.change(random);
    const pid_t pid = start_indexer(killed, folder.path());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (whole + 1)));
    if (::kill(pid, SIGKILL) == 0) ++kills;
    test::wait_tool(pid);
    expect_sound(killed);
    if (HasFailure()) return;
  }
  EXPECT_GT(kills, 0);

  ASSERT_EQ(test::wait_tool(start_indexer(killed, folder.path())), 0);
  ASSERT_EQ(test::wait_tool(start_indexer(clean, folder.path())), 0);
  expect_sound(killed);

  auto a = index::db::Database::open(library_file(killed).string());
  auto b = index::db::Database::open(library_file(clean).string());
  ASSERT_TRUE(a && b);
  struct Table {
    const char* name;
    std::set<std::string> skipped;  // ids, times and the data root's own paths
  };
  const Table tables[] = {
      {"files", {"id", "indexed_at", "thumb"}},
      {"chunks", {"id"}},
      {"skipped", {"seen_at"}},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(rows_of(*a, t.name, t.skipped), rows_of(*b, t.name, t.skipped));
  }
  EXPECT_EQ(single_column(*a, "SELECT path || (thumb IS NULL) FROM files ORDER BY path"),
            single_column(*b, "SELECT path || (thumb IS NULL) FROM files ORDER BY path"));
  EXPECT_FALSE(rows_of(*b, "files", {}).empty());
}

}  // namespace
}  // namespace lumetra
