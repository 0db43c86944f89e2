/*
 * Checks how snippets are cut, how hits are ordered and capped, and how database rows end up in
 * them. The snippet and sorting tests work on plain values. The others run against the fixture's
 * index and add rows of their own where they need special ones, so their expected ids depend on
 * both.
 */
#include "search/hit_details.h"

#include <gtest/gtest.h>

#include <limits>

#include "search/search_fixture.h"

namespace lumetra::search {
namespace {

TEST(ChunkSnippetTest, CutsLongTextBackToASpaceAndMarksIt) {
  const std::string word9 = "abcdefgh ";  // 9 characters
  // 24 repeats of the 9-character word make 216 characters with the last space at offset 215. Four
  // letters more reach exactly 220, so a single further character forces the cut back to offset
  // 215.
  std::string at_limit;
  while (at_limit.size() < 216) at_limit += word9;  // 216 characters, ends in a space
  at_limit += "wxyz";                               // 220
  struct Case {
    const char* name;
    std::string text;
    std::string snippet;
  };
  // In the case with a tab, the last space sits at offset 102; cutting there leaves 100 letters, a
  // space and a tab, and trimming removes those two. The newline case has no space to go back to,
  // so its 220 characters are trimmed to nothing and only the ellipsis remains.
  const Case cases[] = {
      {"220 characters", at_limit, at_limit},
      {"221 characters", at_limit + "!", at_limit.substr(0, 215) + "\u2026"},
      {"300 without a space", std::string(300, 'x'), std::string(220, 'x') + "\u2026"},
      {"characters, not bytes",
       std::string(110, 'a') +
           [] {
             // The letter takes two bytes in UTF-8, so the text has 330 bytes but 220 characters
             // and must stay uncut.
             std::string s;
             for (int i = 0; i < 110; ++i) s += "\u00e9";
             return s;
           }(),
       ""},
      {"white space before the cut space", std::string(100, 'a') + " \t " + std::string(200, 'b'),
       std::string(100, 'a') + "\u2026"},
      {"only spaces", std::string(221, ' '), "\u2026"},
      {"only white space before the cut space", " \t " + std::string(300, 'b'), "\u2026"},
      {"only white space without a space", std::string(221, '\n'), "\u2026"},
  };
  for (const Case& c : cases) {
    // An empty snippet in the table means that the text is expected back unchanged.
    const std::string expected = c.snippet.empty() ? c.text : c.snippet;
    EXPECT_EQ(chunk_snippet(c.text), expected) << c.name;
  }
}

TEST(SortSearchHitsTest, TotalOrderHighestFirstAndStable) {
  std::vector<SearchHit> hits(5);
  const float scores[] = {1.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f, 1.0f,
                          std::numeric_limits<float>::infinity()};
  for (int i = 0; i < 5; ++i) {
    hits[i].file.id = i;
    hits[i].score = scores[i];
  }
  sort_search_hits(hits);
  std::vector<int64_t> order;
  for (const SearchHit& hit : hits) order.push_back(hit.file.id);
  // NaN comes first, then infinity, then 2.0. Hits 0 and 3 both score 1.0 and keep their original
  // order.
  EXPECT_EQ(order, (std::vector<int64_t>{1, 4, 2, 0, 3}));
}

using HitDetailsTest = SearchFixture;

TEST_F(HitDetailsTest, LimitCapsRowsReadAndHitsPerKindInterleaved) {
  struct Case {
    const char* name;
    int64_t limit;
    std::vector<int64_t> ids;
  };
  // Pictures score 100, 98, ...; documents 99, 97, ...; the video lowest.
  HitTables all;
  for (int64_t id = 1; id <= 10; ++id) all.scores[id] = 102.0f - 2.0f * id;
  // Documents run from 99 down to 81 and pictures from 100 down to 82, so the two kinds alternate
  // and no scores tie.
  for (int64_t id = 11; id <= 20; ++id) all.scores[id] = 121.0f - 2.0f * id;
  all.scores[21] = 1.0f;
  // With a limit of 5, 4 × 5 = 20 rows are read, which leaves out just the video in 21st place.
  // With 60, all 21 files fit and the video appears last.
  const Case cases[] = {
      {"nothing", 0, {}},
      {"five of each", 5, {1, 11, 2, 12, 3, 13, 4, 14, 5, 15}},
      // 4 × 1 candidates: the two best pictures and documents only.
      {"one of each among four read", 1, {1, 11}},
      {"everything", 60, {1,  11, 2,  12, 3,  13, 4,  14, 5,  15, 6,
                          16, 7,  17, 8,  18, 9,  19, 10, 20, 21}},
  };
  for (const Case& c : cases) {
    // The tables are passed by value, so each case starts from a full copy although hit_details
    // consumes its own.
    auto hits = hit_details(all, *index_, HitLimit::from_argument(c.limit));
    ASSERT_TRUE(hits) << c.name;
    EXPECT_EQ(ids(*hits), c.ids) << c.name;
  }
}

TEST_F(HitDetailsTest, ReadsAtMostFourTimesTheLimit) {
  // 50 scored files: the best 32 are pictures, the rest documents. Reading beyond 4 × 8 rows
  // would let documents in.
  exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 149)
    INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at)
      SELECT i, 'fc', '/many/' || i, 'm' || i, CASE WHEN i < 132 THEN 'image' ELSE 'document' END,
             1, 1, 1 FROM n;
  )sql");
  HitTables tables;
  // Scores fall from 900 for id 100 to 851 for id 149, so the 32nd and last row read is id 131,
  // the last picture. The quota then keeps eight of those pictures.
  for (int64_t id = 100; id < 150; ++id) tables.scores[id] = 1000.0f - static_cast<float>(id);
  auto hits = hit_details(std::move(tables), *index_, HitLimit::from_argument(8));
  ASSERT_TRUE(hits);
  EXPECT_EQ(ids(*hits), (std::vector<int64_t>{100, 101, 102, 103, 104, 105, 106, 107}));
}

TEST_F(HitDetailsTest, DetailsOfTheMatchedChunkFavoritesAndGoneRows) {
  const std::string long_text = std::string(230, 'y');
  // Each row exercises one path: a text over the limit, a text that a ready snippet replaces, a
  // text of a picture, a time without a page, and a page of 4294967296, one more than a uint32_t
  // can hold.
  exec(R"sql(
    INSERT INTO chunks (id, file_id, page, text, time_ms, embedding) VALUES
      (1, 11, 3, ')sql" +
       long_text + R"sql(', NULL, x'00'),
      (2, 12, 1, 'own text', NULL, x'00'),
      (3, 1, NULL, 'text read in a picture', NULL, x'00'),
      (4, 21, NULL, NULL, 7000, x'00'),
      (5, 13, 4294967296, 'too far', NULL, x'00');
  )sql");
  HitTables tables;
  tables.scores = {{11, 5.0f}, {12, 4.0f}, {1, 3.0f}, {21, 2.0f}, {3, 1.0f}, {999, 0.5f}};
  // Chunk 77 is not among the inserted rows, and file 999 has a score but no entry at all.
  tables.entries = {{11, 1}, {12, 2}, {1, 3}, {21, 4}, {3, 77}};
  tables.snippets = {{12, "full-text snippet"}};
  auto hits = hit_details(std::move(tables), *index_, HitLimit::from_argument(std::nullopt));
  ASSERT_TRUE(hits);
  ASSERT_EQ(ids(*hits), (std::vector<int64_t>{11, 12, 1, 21, 3}));  // the gone row 999 left out
  const SearchHit& doc = (*hits)[0];
  EXPECT_EQ(doc.page, 3u);
  EXPECT_EQ(doc.snippet, std::string(220, 'y') + "\u2026");
  EXPECT_EQ(doc.score, 5.0f);
  EXPECT_EQ((*hits)[1].snippet, "full-text snippet");
  EXPECT_FALSE((*hits)[2].snippet);  // text only for documents
  EXPECT_EQ((*hits)[3].time_ms, 7000u);
  EXPECT_FALSE((*hits)[4].page);  // its chunk has gone
  EXPECT_TRUE((*hits)[4].favorite);
  EXPECT_FALSE((*hits)[0].favorite);

  // The page that does not fit must fail the whole search with a database error; it is neither
  // truncated nor left out.
  HitTables out_of_range;
  out_of_range.scores = {{13, 1.0f}};
  out_of_range.entries = {{13, 5}};
  auto failed = hit_details(std::move(out_of_range), *index_, HitLimit::from_argument(1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::kDatabase);
}

TEST_F(HitDetailsTest, MomentsOfSeveralPeopleMergedOnVideosOnly) {
  std::vector<SearchHit> hits(3);
  hits[0].file.id = 21;
  hits[0].file.kind = "video";
  hits[0].time_ms = 1;
  hits[1].file.id = 2;
  hits[1].file.kind = "image";
  hits[2] = hits[0];
  hits[2].file.id = 22;  // a video without tracks keeps its time
  // The ids are deliberately not ascending: the merged times have to come out sorted whatever the
  // order of the people.
  const int64_t people[] = {7, 3};
  // A copy of hits goes in, so the originals remain for comparing the hits that must not change.
  auto merged = attach_moments(*index_, hits, people);
  ASSERT_TRUE(merged);
  EXPECT_EQ((*merged)[0].moments, (std::vector<uint32_t>{4000, 8000, 12000}));
  // The earliest moment replaces the time of 1 set above.
  EXPECT_EQ((*merged)[0].time_ms, 4000u);
  EXPECT_EQ((*merged)[1], hits[1]);
  EXPECT_EQ((*merged)[2], hits[2]);
}

}  // namespace
}  // namespace lumetra::search
