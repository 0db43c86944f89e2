#include "search/text_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "base/unicode_case.h"
#include "base/utf8.h"

#include "search/search_fixture.h"

namespace lumetra::search {
namespace {

TEST(QueryTermsTest, WordsExpressionsAndPatterns) {
  EXPECT_EQ(query_words("  Anna, ΟΔΟΣ\u00a0x "), (std::vector<std::string>{"anna,", "οδος", "x"}));
  EXPECT_TRUE(query_words(" \t ").empty());

  std::string many;
  std::string first_kept;
  for (size_t i = 0; i < kQueryTermsMax + 8; ++i) {
    many += "w" + std::to_string(i) + " w0 ";
    if (i < kQueryTermsMax) first_kept += (i == 0 ? "\"w" : " \"w") + std::to_string(i) + "\"";
  }
  struct Expression {
    std::string query;
    std::optional<std::string> expression;
  };
  const Expression expressions[] = {
      {many, first_kept},                           // distinct terms only, the first of them
      {std::string("x\0y \"\0\"", 7), R"("x y")"},  // a NUL separates, as in the text
      {R"(red "old car")", R"("red" "old car")"},
      {R"(a "  b c  " d)", R"("a" "b c" "d")"},
      {R"(x "unpaired end)", R"("x" "unpaired end")"},
      {"& - \"!\"", std::nullopt},
      {"&", std::nullopt},
  };
  for (const Expression& e : expressions)
    EXPECT_EQ(fts_expression(e.query), e.expression) << e.query;

  struct Pattern {
    const char* word;
    const char* pattern;
  };
  const Pattern patterns[] = {
      {"50%_off", R"(%50\%\_off%)"},
      {R"(end\)", R"(%end\\%)"},
      {" x ", "% x %"},
  };
  for (const Pattern& p : patterns) EXPECT_EQ(like_pattern(p.word), p.pattern) << p.word;
}

class TextSearchTest : public SearchFixture {
 protected:
  void SetUp() override {
    SearchFixture::SetUp();
    // Four documents match "zebra"; file 15 is also named after its only word.
    exec(R"sql(
      INSERT INTO chunks (id, file_id, text, embedding) VALUES
        (1, 11, 'zebra', x'00'), (2, 12, 'zebra zebra stripes', x'00'),
        (3, 13, 'a zebra on the beach with anna', x'00'), (4, 14, 'zebra zebra zebra', x'00'),
        (5, 15, 'okapi', x'00'), (6, 16, 'unrelated', x'00');
      UPDATE files SET name = 'okapi.pdf' WHERE id = 15;
      UPDATE files SET name = 'giraffe 50%_off.jpg' WHERE id = 7;
      UPDATE files SET name = 'giraffe 50 off.jpg' WHERE id = 8;
    )sql");
    context_.data_root = tmp_.path();  // no model installed there
    context_.runtime = &runtime_;
  }

  std::vector<SearchHit> search(std::string_view query, bool people, const Filters& filters = {}) {
    auto hits = search_text(*index_, context_, query, people, filters,
                            HitLimit::from_argument(std::nullopt));
    EXPECT_TRUE(hits) << query.substr(0, 40);
    return hits.value_or(std::vector<SearchHit>());
  }

  runtime::ModelRuntime runtime_;
  SearchContext context_;
};

TEST_F(TextSearchTest, FullTextAndNameMatchesAddTheirWorth) {
  std::vector<float> scores;
  for (const SearchHit& hit : search("zebra", false)) scores.push_back(hit.score);
  EXPECT_EQ(scores, (std::vector<float>{4.0f, 3.75f, 3.5f, 3.25f}));

  const std::vector<SearchHit> okapi = search("okapi", false);
  ASSERT_EQ(ids(okapi), (std::vector<int64_t>{15}));
  EXPECT_EQ(okapi[0].score, 7.0f);  // the first full-text match and the name
  EXPECT_EQ(okapi[0].snippet, "okapi");

  const std::vector<SearchHit> named = search("50%_OFF", false);
  ASSERT_EQ(ids(named), (std::vector<int64_t>{7}));  // wildcards match only themselves
  EXPECT_EQ(named[0].score, 3.0f);
  EXPECT_FALSE(named[0].snippet);

  EXPECT_EQ(ids(search("zebra", false, {.folders = std::vector<std::string>{"fa"}})),
            std::vector<int64_t>{});
  EXPECT_EQ(ids(search("zebra", false, {.modified_after = 13000})), (std::vector<int64_t>{14, 13}));
}

TEST_F(TextSearchTest, NulsAndRepeatedWordsKeepTheirMeaning) {
  std::string zebras;
  for (int i = 0; i < 1000; ++i) zebras += "zebra ";
  struct Case {
    std::string query;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {
      {zebras, ids(search("zebra", false))},
      {"zebra" + std::string(1, '\0') + "stripes", {12}},  // the tokenizer's separator
      {"okapi" + std::string(1, '\0'), {15}},              // full text only, no name
      {"\"okapi" + std::string(1, '\0') + "\" x", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(search(c.query, false)), c.ids) << c.query.size();
  EXPECT_EQ(search("okapi" + std::string(1, '\0'), false)[0].score, 4.0f);
}

TEST_F(TextSearchTest, PersonNamesInTheQueryBecomeAPeopleFilter) {
  struct Case {
    const char* query;
    bool people;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {
      {"ANNA SMITH", true, {21, 2, 1}},    // the person search for Anna Smith
      {"anna smith anna", true, {21, 2}},  // Anna Smith first, then Anna: both required
      {"tom", true, {5}},                  // of two Toms the lower id
      {"beach anna", true, {}},            // beach among Anna's files: none has it in text
      {"anna, beach", true, {13}},         // the comma keeps "anna," from being a name
      {"anna", false, {13}},               // People off: a plain word
      {"   ", true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(search(c.query, c.people)), c.ids) << c.query;

  const std::vector<SearchHit> both = search("anna smith anna", true);
  ASSERT_FALSE(both.empty());
  EXPECT_EQ(both[0].face_id, 105);
  EXPECT_EQ(both[0].moments, (std::vector<uint32_t>{4000, 12000}));
}

TEST_F(TextSearchTest, BlankQueryTouchesNeitherDatabaseNorModel) {
  exec("ALTER TABLE people RENAME TO people_gone");
  context_.runtime = nullptr;
  auto blank = search_text(*index_, context_, " \u3000\t", true, {}, HitLimit::from_argument(5));
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->empty());
  auto asked = search_text(*index_, context_, "x", true, {}, HitLimit::from_argument(5));
  ASSERT_FALSE(asked);  // the same call with a word does reach the database
  EXPECT_EQ(asked.error().kind(), AppError::Kind::kDatabase);
}

// Over a store large enough for the ranking to run beside the database steps, the vector hits
// still reach the result: a file found by its vector alone, and a full-text match that its
// vector lifts above the others. The same search twice gives the same hits and scores.
TEST_F(TextSearchTest, ALargeStoresVectorHitsJoinTheDatabasesMatches) {
  std::vector<index::StoreEntry> entries;
  const auto entry = [](int64_t chunk, int64_t file, float value) {
    return index::StoreEntry{"document", index::store::quantize(std::vector<float>{value}), chunk,
                             file, true};
  };
  entries.push_back(entry(6, 16, 1.0f));  // "unrelated": found by its vector only
  entries.push_back(entry(1, 11, 0.9f));  // "zebra": the weakest full-text match, lifted
  for (int64_t i = 0; i < 70'000; ++i) entries.push_back(entry(100'000 + i, 1'000 + i, 0.0f));
  std::vector<int64_t> files = {16, 11};
  for (int64_t i = 0; i < 70'000; ++i) files.push_back(1'000 + i);
  index_->replace_chunk_vectors(files, entries);

  const auto run = [&] {
    auto hits = search_text_by_vector(*index_, "zebra", std::vector<float>{1.0f}, {},
                                      HitLimit::from_argument(std::nullopt));
    EXPECT_TRUE(hits);
    return hits.value_or(std::vector<SearchHit>());
  };
  const std::vector<SearchHit> hits = run();
  std::vector<int64_t> order = ids(hits);
  std::erase_if(order, [](int64_t id) { return id >= 1'000; });  // the fillers' files are gone
  EXPECT_EQ(order, (std::vector<int64_t>{16, 11, 14, 12, 13}));
  ASSERT_GE(hits.size(), 2u);
  EXPECT_EQ(hits[0].snippet, "unrelated");  // the vector's chunk, for want of a full-text one
  EXPECT_EQ(hits[1].snippet, "zebra");

  const std::vector<SearchHit> again = run();
  EXPECT_EQ(ids(again), ids(hits));
  for (size_t i = 0; i < std::min(hits.size(), again.size()); ++i) {
    EXPECT_EQ(again[i].score, hits[i].score) << i;
  }
}

// The full-text step must give what reading FTS5's "ORDER BY rank" gives: the same chunks, files
// and snippets in the same order. "alpha" fills two files' chunks (so few snippets among many
// matches: each is looked up), the other words are spread over every file (read in order).
TEST_F(SearchIndexFixture, FullTextMatchesAreThoseOfOrderByRank) {
  std::mt19937 rng(3);
  const std::vector<std::string> words = {"beta", "gamma", "delta", "café", "x", "y", "z", "w"};
  std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at) "
      "SELECT i, 'f', '/lib/' || i, 'n' || i, 'document', 1, 1, 1 FROM n;";
  exec(sql);
  index_->on_library([&](index::db::Database& conn) {
    ASSERT_TRUE(conn.exec("BEGIN"));
    Result<index::db::Statement> insert =
        conn.prepare("INSERT INTO chunks (file_id, text, embedding) VALUES (?1, ?2, x'')");
    ASSERT_TRUE(insert);
    for (int i = 0; i < 6000; ++i) {
      std::string text = i < 3000 ? "alpha" : "";
      const int length = std::uniform_int_distribution<int>(1, 30)(rng);
      for (int w = 0; w < length; ++w) {
        const size_t pick =
            std::min(std::geometric_distribution<size_t>(0.4)(rng), words.size() - 1);
        text += (text.empty() ? "" : " ") + words[pick];
      }
      ASSERT_TRUE(insert->bind(1, int64_t{i < 3000 ? 1 + i % 2 : 3 + i % 38}));
      ASSERT_TRUE(insert->bind(2, text));
      ASSERT_TRUE(insert->run());
    }
    ASSERT_TRUE(conn.exec("COMMIT"));
  });

  for (const char* query : {"alpha", "beta", "gamma", "w", "alpha beta", "\"delta café\"", "Beta Z",
                            "alpha nowhere", "nowhere"}) {
    std::vector<FtsMatch> plain;
    index_->on_library([&](index::db::Database& conn) {
      Result<index::db::Statement> select = conn.prepare(
          "SELECT chunks.file_id, chunks.id, snippet(chunks_fts, 0, '', '', '…', 32) FROM "
          "chunks_fts JOIN chunks ON chunks.id = chunks_fts.rowid WHERE chunks_fts MATCH ?1 "
          "ORDER BY rank LIMIT 800");
      ASSERT_TRUE(select && select->bind(1, *fts_expression(query)));
      std::vector<int64_t> seen;
      while (plain.size() < kFtsFilesKept && *select->step()) {
        if (std::ranges::find(seen, select->column_int64(0)) != seen.end()) continue;
        seen.push_back(select->column_int64(0));
        plain.push_back({std::string(select->column_text(2)), select->column_int64(0),
                         select->column_int64(1)});
      }
    });
    Result<std::vector<FtsMatch>> ours =
        index_->on_library([&](index::db::Database& conn) { return fts_matches(conn, query); });
    ASSERT_TRUE(ours) << query;
    EXPECT_EQ(*ours, plain) << query;
  }
}

// The file-name index must answer exactly what reading every name with LIKE answers: ASCII
// letters in any case, every other character as it is, "%", "_" and "\" as themselves.
class NameMatchesTest : public SearchIndexFixture {
 protected:
  // Names made of pieces that differ only in case, in ASCII and beyond it, LIKE's own
  // characters, quotes, spaces and characters of several bytes.
  static std::string generated_name(std::mt19937& rng) {
    static const std::vector<std::string> kPieces = {
        "a", "B", "c", "Ab",   "abc", "ABC",    "café", "CAFÉ", "École", "école", "ß",  "SS",
        "σ", "Σ", "ς", "İ",    "i",   "\u212a", "k",    "50%",  "_",     "\\",    "\"", "'",
        " ", ".", "-", "日本", "😀",   "x",      "Y",    "zz",   "%_",    "\\%"};
    static const std::vector<std::string> kEndings = {"", ".jpg", ".PDF", ".Jpg"};
    std::string name;
    const int pieces = std::uniform_int_distribution<int>(1, 5)(rng);
    for (int i = 0; i < pieces; ++i) {
      name += kPieces[std::uniform_int_distribution<size_t>(0, kPieces.size() - 1)(rng)];
    }
    return name + kEndings[std::uniform_int_distribution<size_t>(0, kEndings.size() - 1)(rng)];
  }

  void insert_files(int64_t first, int64_t count, std::mt19937& rng) {
    index_->on_library([&](index::db::Database& conn) {
      Result<index::db::Statement> insert = conn.prepare(
          "INSERT INTO files (folder_id, path, name, kind, size, modified, indexed_at) "
          "VALUES ('f', ?1, ?2, 'image', 1, 1, 1) "
          "ON CONFLICT (path) DO UPDATE SET name = excluded.name");
      ASSERT_TRUE(insert);
      for (int64_t i = first; i < first + count; ++i) {
        ASSERT_TRUE(insert->bind(1, "/lib/" + std::to_string(i)));
        ASSERT_TRUE(insert->bind(2, generated_name(rng)));
        ASSERT_TRUE(insert->run());
      }
    });
  }

  // What the search asked before the index: every row read.
  std::vector<int64_t> scanned(const std::vector<std::string>& words, HitLimit limit) {
    std::vector<int64_t> ids;
    index_->on_library([&](index::db::Database& conn) {
      std::string sql = "SELECT id FROM files WHERE ";
      for (size_t i = 0; i < words.size(); ++i) {
        sql += i == 0 ? "name LIKE ? ESCAPE '\\'" : " AND name LIKE ? ESCAPE '\\'";
      }
      Result<index::db::Statement> select = conn.prepare(sql + " LIMIT ?");
      ASSERT_TRUE(select);
      int param = 1;
      for (const std::string& word : words) ASSERT_TRUE(select->bind(param++, like_pattern(word)));
      ASSERT_TRUE(select->bind(param, limit.count()));
      while (*select->step()) ids.push_back(select->column_int64(0));
    });
    return ids;
  }

  std::vector<int64_t> indexed(const std::vector<std::string>& words, HitLimit limit) {
    Result<std::vector<int64_t>> ids = index_->on_library(
        [&](index::db::Database& conn) { return name_matches(conn, words, limit); });
    EXPECT_TRUE(ids) << ids.error().source().value_or("");
    return ids.value_or(std::vector<int64_t>());
  }

  std::vector<std::string> some_names(std::mt19937& rng, size_t count) {
    std::vector<std::string> names;
    index_->on_library([&](index::db::Database& conn) {
      Result<index::db::Statement> select =
          conn.prepare("SELECT name FROM files ORDER BY random() LIMIT ?1");
      ASSERT_TRUE(select && select->bind(1, static_cast<int64_t>(count)));
      while (*select->step()) names.emplace_back(select->column_text(0));
    });
    std::shuffle(names.begin(), names.end(), rng);
    return names;
  }

  // The fixed cases, then pieces cut from stored names (as typed and lowered as the search
  // lowers them), each at a small limit and at one above the number of files.
  void expect_same_matches(const std::string& stage, std::mt19937& rng) {
    SCOPED_TRACE(stage);
    std::vector<std::vector<std::string>> cases = {{"a"},
                                                   {"b"},
                                                   {"ß"},
                                                   {"σ"},
                                                   {"%"},
                                                   {"_"},
                                                   {"\\"},
                                                   {"\""},
                                                   {" "},
                                                   {"ab"},
                                                   {"é"},
                                                   {"%_"},
                                                   {"日本"},
                                                   {"abc"},
                                                   {"ABC"},
                                                   {"café"},
                                                   {"CAFÉ"},
                                                   {"école"},
                                                   {"École"},
                                                   {"\\%"},
                                                   {"50%"},
                                                   {"a_c"},
                                                   {"a%c"},
                                                   {"0%_"},
                                                   {"\"\"\""},
                                                   {"\u212a"
                                                    "ab"},
                                                   {"İi"},
                                                   {"ss"},
                                                   {"😀😀😀"},
                                                   {"日本日"},
                                                   {".jpg"},
                                                   {".pdf"},
                                                   {"jpgx"},
                                                   {"ab", "jpg"},
                                                   {"a", "b"},
                                                   {"café", "50%"},
                                                   {"abc", "abc"},
                                                   {"σσ", "ςς"},
                                                   {"a.j", "b"},
                                                   {"e\"'"}};
    for (const std::string& name : some_names(rng, 60)) {
      std::vector<std::string_view> characters;
      for (std::string_view rest = name; !rest.empty();) {
        const std::string_view before = rest;
        pop_code_point(rest);
        characters.push_back(before.substr(0, before.size() - rest.size()));
      }
      const size_t length = std::uniform_int_distribution<size_t>(1, 6)(rng);
      const size_t start = std::uniform_int_distribution<size_t>(0, characters.size() - 1)(rng);
      std::string piece;
      for (size_t i = start; i < std::min(characters.size(), start + length); ++i) {
        piece += characters[i];
      }
      cases.push_back({piece});
      cases.push_back({to_lower_full(piece)});
    }
    for (const std::vector<std::string>& words : cases) {
      for (int64_t limit : {int64_t{3}, int64_t{100'000}}) {
        const HitLimit hit_limit = HitLimit::from_argument(limit);
        EXPECT_EQ(indexed(words, hit_limit), scanned(words, hit_limit))
            << testing::PrintToString(words) << " limit " << limit;
      }
    }
  }

  void reopen() {
    index_.reset();
    auto opened = index::SearchIndex::open(tmp_.path(), settings::Settings{});
    ASSERT_TRUE(opened);
    index_ = std::move(*opened);
  }
};

TEST_F(NameMatchesTest, TheIndexFindsWhatReadingEveryNameFinds) {
  std::mt19937 rng(40);
  insert_files(0, 3000, rng);
  expect_same_matches("written", rng);

  // Renamed by the upsert a rescan does, some deleted, some added: the triggers keep in step.
  insert_files(0, 1000, rng);
  exec("DELETE FROM files WHERE id % 7 = 0");
  exec("UPDATE files SET name = upper(name) WHERE id % 11 = 0");
  insert_files(3000, 300, rng);
  expect_same_matches("renamed, deleted and added", rng);

  // A restored library: its triggers dropped and its index not what the rows say.
  exec(
      "DROP TRIGGER file_names_insert; DROP TRIGGER file_names_delete; "
      "DROP TRIGGER file_names_update; INSERT INTO file_names (file_names) VALUES ('delete-all')");
  insert_files(500, 500, rng);
  reopen();
  expect_same_matches("restored", rng);
  insert_files(3300, 100, rng);
  exec("DELETE FROM files WHERE id % 5 = 0");
  expect_same_matches("written after the restore", rng);

  // A library from before the index.
  exec(
      "DROP TRIGGER file_names_insert; DROP TRIGGER file_names_delete; "
      "DROP TRIGGER file_names_update; DROP TABLE file_names; PRAGMA user_version = 14");
  insert_files(1000, 500, rng);
  reopen();
  expect_same_matches("migrated", rng);
}

}  // namespace
}  // namespace lumetra::search
