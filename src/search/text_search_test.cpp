#include "search/text_search.h"

#include <gtest/gtest.h>

#include <algorithm>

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

}  // namespace
}  // namespace lumetra::search
