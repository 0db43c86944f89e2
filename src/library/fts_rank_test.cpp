/*
 * Compares best_ranked_chunks with FTS5's own ORDER BY rank over 4000 random chunks. SetUp fills a
 * database, order_by_rank and matched ask plain SQL for the expected rows and count, and the test
 * runs both ways over many expressions and limits. Ranks are compared as exact doubles, so the
 * relevance sum has to agree with bm25 to the last bit.
 */
#include "library/fts_rank.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "library/db_library.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index::db {
namespace {

// Chunks of 1 to 40 words from a small vocabulary, most of it rare and a few words in nearly
// every chunk, so that many rows share a rank and the first rows kept are soon bettered.
class BestRankedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Database> opened = open_database(tmp_.path() / "lumetra.db");
    ASSERT_TRUE(opened);
    db_ = std::move(*opened);
    // The fixed seed repeats the same chunks on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(7);
    const std::vector<std::string> words = {"the", "a",     "red",  "car",  "sea",    "old",
                                            "map", "zebra", "note", "café", "Straße", "x1"};
    std::vector<double> weights;
    // The weight falls with the position: 1 for "the", 1/2 for "a", 1/12 for "x1". About a third
    // of all words are therefore "the".
    for (size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / double(i + 1));
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    // One transaction around all the inserts spares a separate commit for each of the thousands of
    // rows.
    ASSERT_TRUE(db_.exec("BEGIN"));
    for (int64_t file = 1; file <= 300; ++file) {
      exec(
          "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at) "
          "VALUES (" +
          std::to_string(file) + ", 'f', '/" + std::to_string(file) +
          "', 'n', 'document', 1, 1, 1)");
    }
    Result<Statement> insert =
        db_.prepare("INSERT INTO chunks (file_id, text, embedding) VALUES (?1, ?2, x'')");
    ASSERT_TRUE(insert);
    for (int i = 0; i < 4000; ++i) {
      std::string text;
      const int length = std::uniform_int_distribution<int>(1, 40)(rng);
      for (int w = 0; w < length; ++w) text += (w ? " " : "") + words[pick(rng)];
      ASSERT_TRUE(insert->bind(1, int64_t{1} + i % 300));
      ASSERT_TRUE(insert->bind(2, text));
      ASSERT_TRUE(insert->run());
    }
    // Index rows without their chunk (the join leaves them out), ranked first if they counted.
    exec(
        "INSERT INTO chunks_fts (rowid, text) VALUES (900001, 'the the the the the'), "
        "(900002, 'zebra zebra zebra map map')");
    ASSERT_TRUE(db_.exec("COMMIT"));
  }

  // A failed ASSERT_TRUE leaves only this helper; SetUp carries on after the call.
  void exec(const std::string& sql) { ASSERT_TRUE(db_.exec(sql.c_str())) << sql; }

  // What FTS5 answers for the same rows, sorting every match by rank.
  std::vector<RankedChunk> order_by_rank(const std::string& expression, size_t count) {
    std::vector<RankedChunk> rows;
    // The SQL names no tie-break, so the comparison also pins that equal ranks come by ascending
    // chunk id, as ranks_before orders them.
    Result<Statement> select = db_.prepare(
        "SELECT chunks.id, chunks.file_id, rank FROM chunks_fts JOIN chunks ON chunks.id = "
        "chunks_fts.rowid WHERE chunks_fts MATCH ?1 ORDER BY rank LIMIT ?2");
    EXPECT_TRUE(select && select->bind(1, expression) &&
                select->bind(2, static_cast<int64_t>(count)));
    while (select && *select->step()) {
      rows.push_back({select->column_int64(0), select->column_int64(1), select->column_double(2)});
    }
    return rows;
  }

  // Counts without the join, so index rows that have no chunk are included: for "zebra" row 900002
  // counts here though it can never be among the best.
  size_t matched(const std::string& expression) {
    Result<Statement> select =
        db_.prepare("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH ?1");
    EXPECT_TRUE(select && select->bind(1, expression) && *select->step());
    return select ? static_cast<size_t>(select->column_int64(0)) : 0;
  }

  // Declared before db_ so that it is destroyed after it, when the connection is already gone.
  test::TempDir tmp_;
  Database db_;
};

TEST_F(BestRankedTest, GivesTheRowsAndRanksOfOrderByRank) {
  // Quoted phrases side by side must all match, so "the" "nowhere" finds nothing. "red car" is one
  // phrase of two tokens, which exercises the phrase length in the lower bound of the row length.
  const std::vector<std::string> expressions = {
      R"("the")",  // in most rows: the IDF is clamped
      R"("a")",        R"("zebra")",       R"("map")",     R"("café")",
      R"("strasse")",  R"("the" "a")",     R"("red car")", R"("the" "sea" "old")",
      R"("x1" "the")", R"("zebra" "map")", R"("nowhere")", R"("the" "nowhere")",
  };
  for (const std::string& expression : expressions) {
    // Small limits fill the heap early, so later rows can be passed over by their bound; 5000
    // exceeds the 4002 index rows, so the heap never fills and each match is ranked.
    for (size_t count : {size_t{1}, size_t{7}, size_t{200}, size_t{800}, size_t{5000}}) {
      Result<RankedChunks> ranked = best_ranked_chunks(db_, expression, count);
      ASSERT_TRUE(ranked) << expression;
      EXPECT_EQ(ranked->best, order_by_rank(expression, count)) << expression << " " << count;
      EXPECT_EQ(ranked->matched, matched(expression)) << expression;
    }
  }
  EXPECT_TRUE(best_ranked_chunks(db_, R"("the")", 0)->best.empty());
  // The unclosed quote is an FTS5 syntax error, which has to arrive as an error and not as an
  // empty result.
  Result<RankedChunks> unreadable = best_ranked_chunks(db_, R"("the)", 10);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), AppError::Kind::kDatabase);
}

}  // namespace
}  // namespace lumetra::index::db
