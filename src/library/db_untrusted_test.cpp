#include "library/db_untrusted.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "library/db_library.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index::db {
namespace {

namespace fs = std::filesystem;

// Replaces `from`, found once in `table`'s stored CREATE text, by `to`, as a hostile backup's
// maker could: Python's sqlite3 lets SQL write the schema, which our connections refuse.
void edit_table_text(const fs::path& file, const std::string& table, const std::string& from,
                     const std::string& to) {
  ASSERT_EQ(test::run_tool({"python3", "-c",
                            "import sqlite3, sys\n"
                            "file, table, old, new = sys.argv[1:]\n"
                            "c = sqlite3.connect(file)\n"
                            "c.execute('PRAGMA writable_schema = ON')\n"
                            "n = c.execute('UPDATE sqlite_schema SET sql = replace(sql, ?, ?) "
                            "WHERE name = ? AND instr(sql, ?) > 0', (old, new, table, old))\n"
                            "assert n.rowcount == 1, table\n"
                            "c.commit()\n"
                            "c.close()\n",
                            file.string(), table, from, to}),
            0);
}

TEST(UntrustedSchemaTest, ARestoredTableMustSayWhatOursSays) {
  test::TempDir tmp;
  const fs::path fresh = tmp.path() / "fresh.db";
  ASSERT_TRUE(open_database(fresh));
  struct Case {
    const char* what;
    const char* table;
    const char* from;
    const char* to;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"a new library", "people", "name TEXT", "name TEXT", true},
      // Spacing, comments and the case of keywords say nothing; older libraries' tables were laid
      // out otherwise.
      {"other spacing, comments and case", "people", "hidden INTEGER NOT NULL DEFAULT 0,\n  ",
       "hidden INTEGER not null\f/* shown */ default 0 -- or 1\n,\t", true},
      // Constraints between comments, quoted names or the like that hold quote marks.
      {"CHECK between block comments", "people", "name TEXT,",
       "name TEXT /*'*/ CHECK (id < 2) /*'*/,", false},
      {"ON CONFLICT IGNORE between block comments", "favorites", "added_at INTEGER NOT NULL",
       "added_at INTEGER NOT NULL /*'*/ ON CONFLICT IGNORE /*'*/", false},
      {"ON CONFLICT REPLACE between block comments", "favorites", "file_id INTEGER PRIMARY KEY",
       "file_id INTEGER PRIMARY KEY /*'*/ ON CONFLICT REPLACE /*'*/", false},
      {"COLLATE between block comments", "people", "name TEXT,",
       "name TEXT /*'*/ COLLATE NOCASE /*'*/,", false},
      {"CHECK between line comments", "people", "name TEXT,",
       "name TEXT -- '\n CHECK (id < 2) -- '\n,", false},
      {"COLLATE between bracketed names", "people", "name TEXT,",
       "name TEXT CONSTRAINT [a'] COLLATE NOCASE CONSTRAINT [b'],", false},
      {"CHECK between double-quoted names", "people", "name TEXT,",
       "name TEXT CONSTRAINT \"a'\" CHECK (id < 2) CONSTRAINT \"b'\",", false},
      {"COLLATE between backquoted names", "people", "name TEXT,",
       "name TEXT CONSTRAINT `a'` COLLATE NOCASE CONSTRAINT `b'`,", false},
      // Differences that SQLite's own lists of columns, keys and indexes do not show.
      {"a foreign key checked only at commit", "chunks", "ON DELETE CASCADE,",
       "ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,", false},
      {"face ids that may be given again", "faces", " AUTOINCREMENT", "", false},
      // A virtual table's module reads its arguments itself: ours, to the byte.
      {"another full-text tokenizer", "chunks_fts", "'unicode61 remove_diacritics 2'",
       "'porter unicode61 remove_diacritics 2'", false},
      {"a full-text table with a comment", "chunks_fts", "fts5 (", "fts5 /* ours */ (", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = tmp.path() / "restored.db";
    fs::copy_file(fresh, file, fs::copy_options::overwrite_existing);
    edit_table_text(file, c.table, c.from, c.to);
    Result<Database> conn = Database::open_read_only(file.string());
    ASSERT_TRUE(conn);
    Result<bool> ours = holds_only_our_schema(*conn);
    ASSERT_TRUE(ours) << ours.error().source().value_or("");
    EXPECT_EQ(*ours, c.ours);
  }
}

}  // namespace
}  // namespace lumetra::index::db
