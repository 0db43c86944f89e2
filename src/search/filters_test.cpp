/*
 * Tests the filters on two levels: the exact clause text and values, without a database, and then
 * the files selected from the fixture's library. Inputs such as people {7, 3, 7} appear on both
 * levels, so a change in wording and a change in meaning show up separately. The expected ids
 * depend on the rows that SearchFixture provides, plus the favorite that one test adds itself.
 */
#include "search/filters.h"

#include <gtest/gtest.h>

#include "library/thumbnails.h"
#include "search/hit_details.h"
#include "search/search_fixture.h"

namespace lumetra::search {
namespace {

// Stops with the outer parenthesis still open, so that each case can add either the closing one or
// the grouping first. It has two placeholders and thus fits two distinct people only.
constexpr const char* kPeoplePiece =
    "files.id IN (SELECT file_id FROM faces WHERE file_id IS NOT NULL AND person_id IN (?, ?)";

TEST(FilterSqlTest, PiecesInOrderWithTheirValues) {
  struct Case {
    const char* name;
    Filters filters;
    std::optional<FilterClause> clause;
  };
  // Folders keep the order given, "b" before "a", while people come out sorted and without
  // duplicates. The "people all" case leaves the mode unset and so pins kAll as the default. In
  // the last case an empty folder list wins over the favorites filter and yields no clause.
  const Case cases[] = {
      {"nothing set", {}, FilterClause{"1", {}}},
      {"two folders and modifiedAfter",
       {.folders = std::vector<std::string>{"b", "a"}, .modified_after = 42},
       FilterClause{"1 AND files.folder_id IN (?, ?) AND files.modified >= ?",
                    {std::string("b"), std::string("a"), int64_t{42}}}},
      {"before and favorites",
       {.modified_before = 9, .favorites_only = true},
       FilterClause{"1 AND files.modified < ? AND files.id IN (SELECT file_id FROM favorites)",
                    {int64_t{9}}}},
      {"people all",
       {.person_ids = std::vector<int64_t>{7, 3, 7}},
       FilterClause{std::string("1 AND ") + kPeoplePiece +
                        " GROUP BY file_id HAVING COUNT(DISTINCT person_id) = 2)",
                    {int64_t{3}, int64_t{7}}}},
      {"people any",
       {.person_ids = std::vector<int64_t>{7, 3, 7}, .people_mode = PeopleMode::kAny},
       FilterClause{std::string("1 AND ") + kPeoplePiece + ")", {int64_t{3}, int64_t{7}}}},
      {"no people", {.person_ids = std::vector<int64_t>{}}, FilterClause{"1", {}}},
      {"no folders", {.folders = std::vector<std::string>{}, .favorites_only = true}, std::nullopt},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(filter_sql(c.filters), c.clause) << c.name;
}

using FiltersTest = SearchFixture;

TEST_F(FiltersTest, AllowedFilesAdmitWhatTheFiltersAsk) {
  using Set = std::unordered_set<int64_t>;
  struct Case {
    const char* name;
    Filters filters;
    std::optional<Set> allowed;
  };
  // std::nullopt and an empty Set are different answers here: no restriction against no file at
  // all. File 1 appears for either person but not for both, so it tells the two modes apart.
  // Person 5 is found on file 4 although the person search below gives nothing for it, because
  // this filter does not look at the tier.
  const Case cases[] = {
      {"nothing set", {}, std::nullopt},
      {"people mode alone", {.people_mode = PeopleMode::kAny}, std::nullopt},
      {"no people", {.person_ids = std::vector<int64_t>{}}, std::nullopt},
      {"no folders", {.folders = std::vector<std::string>{}}, Set{}},
      {"both people", {.person_ids = std::vector<int64_t>{7, 3, 7}}, Set{2, 21}},
      {"either person",
       {.person_ids = std::vector<int64_t>{3, 7}, .people_mode = PeopleMode::kAny},
       Set{1, 2, 21}},
      {"faces of any tier", {.person_ids = std::vector<int64_t>{5}}, Set{4}},
      {"folder and time",
       {.folders = std::vector<std::string>{"fb", "none"}, .modified_after = 19000},
       Set{19, 20}},
      {"favorites before", {.modified_before = 5000, .favorites_only = true}, Set{3}},
  };
  for (const Case& c : cases) {
    auto allowed = index_->on_library(
        [&](index::db::Database& conn) { return allowed_files(conn, c.filters); });
    // ASSERT stops the test before a failed result is dereferenced.
    ASSERT_TRUE(allowed) << c.name;
    EXPECT_EQ(*allowed, c.allowed) << c.name;
  }
}

TEST_F(FiltersTest, FavoritesNewestAddedFirstThenHigherId) {
  auto hits = search_favorites(*index_, {}, HitLimit::from_argument(std::nullopt));
  ASSERT_TRUE(hits);
  EXPECT_EQ(ids(*hits), (std::vector<int64_t>{12, 5, 3}));
  for (const SearchHit& hit : *hits) {
    EXPECT_TRUE(hit.favorite && hit.available);
    EXPECT_EQ(hit.score, 0.0f);
  }
  // The filter has to apply before the limit. File 12 leads the unfiltered list but is not in this
  // folder, so cutting to one row first would leave nothing instead of file 5.
  auto limited = search_favorites(*index_, {.folders = std::vector<std::string>{"fa"}},
                                  HitLimit::from_argument(1));
  ASSERT_TRUE(limited);
  EXPECT_EQ(ids(*limited), (std::vector<int64_t>{5}));
  // An empty folder list is a successful search without hits, not an error.
  auto none = search_favorites(*index_, {.folders = std::vector<std::string>{}},
                               HitLimit::from_argument(std::nullopt));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(FiltersTest, PersonSearchGivesEachFileItsBestCompactFaceAndMoments) {
  const HitLimit limit = HitLimit::from_argument(std::nullopt);
  // Makes one of the person's files a favorite, so the flag can be seen both set, on file 2, and
  // unset, on file 1.
  exec("INSERT INTO favorites (file_id, added_at) VALUES (2, 1)");
  auto hits = search_person(*index_, 7, {}, limit);
  ASSERT_TRUE(hits);
  ASSERT_EQ(ids(*hits), (std::vector<int64_t>{21, 2, 1}));  // newest modified first
  const std::vector<std::optional<int64_t>> faces = {(*hits)[0].face_id, (*hits)[1].face_id,
                                                     (*hits)[2].face_id};
  // On the video two faces tie on quality: the lower id wins.
  EXPECT_EQ(faces, (std::vector<std::optional<int64_t>>{105, 103, 102}));
  EXPECT_EQ((*hits)[1].face_crop, index::stored_face_crop(index::face_crop_path(*index_, 103)));
  // File 21 is the video: its time is the first of its moments, 4000, while file 2 has no moments
  // at all.
  EXPECT_EQ((*hits)[0].moments, (std::vector<uint32_t>{4000, 12000}));
  EXPECT_EQ((*hits)[0].time_ms, 4000u);
  EXPECT_FALSE((*hits)[1].moments);
  EXPECT_TRUE((*hits)[1].favorite);
  EXPECT_FALSE((*hits)[2].favorite);

  // The person's face on file 4 is outside the compact tier, so the search succeeds with no hits.
  auto other_tier = search_person(*index_, 5, {}, limit);
  ASSERT_TRUE(other_tier);
  EXPECT_TRUE(other_tier->empty());
  // Only the oldest of the three files, the last in the order above, lies before 2000.
  auto filtered = search_person(*index_, 7, {.modified_before = 2000}, limit);
  ASSERT_TRUE(filtered);
  EXPECT_EQ(ids(*filtered), (std::vector<int64_t>{1}));
  auto no_folders = search_person(*index_, 7, {.folders = std::vector<std::string>{}}, limit);
  ASSERT_TRUE(no_folders);
  EXPECT_TRUE(no_folders->empty());
}

}  // namespace
}  // namespace lumetra::search
