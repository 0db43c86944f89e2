// The search by a face and the similar-file search over a library written by SQL, with face and
// chunk vectors built directly as int8 values and scales so that the thresholds can be probed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/store.h"
#include "library/thumbnails.h"
#include "search/face_search.h"
#include "search/picture_search.h"
#include "search/search_fixture.h"
#include "tests/support/library_rows.h"

namespace lumetra::search {
namespace {

// A face vector whose similarity to the query kQuery is `similarity`: 127 × scale on the first
// axis.
index::store::QuantizedVector at_similarity(float similarity) {
  return {similarity / 127.0f, {127, 0, 0}};
}
const std::vector<float> kQuery = {1.0f, 0.0f, 0.0f};

class ExampleSearchTest : public SearchIndexFixture {
 protected:
  void SetUp() override {
    SearchIndexFixture::SetUp();
    exec(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
      INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, duration)
        SELECT i, 'fa', '/lib/file' || i, 'file' || i,
               CASE WHEN i = 9 THEN 'video' WHEN i >= 25 THEN 'document' ELSE 'image' END,
               100, i * 1000, 1, CASE WHEN i = 9 THEN 30000 END FROM n;
      INSERT INTO people (id, name, hidden, created_at) VALUES (1, 'Ann', 0, 1), (2, 'Bob', 0, 1),
        (3, NULL, 0, 1);
      INSERT INTO favorites (file_id, added_at) VALUES (4, 1);
      INSERT INTO face_tracks (id, file_id, start_ms, end_ms) VALUES (1, 9, 7000, 8000);
    )sql");
  }

  void add_face(int64_t id, int64_t file_id, std::optional<int64_t> person, float quality,
                const index::store::QuantizedVector& vector, float area = 0.01f,
                std::optional<int64_t> track = std::nullopt) {
    const float side = std::sqrt(area);
    exec(
        "INSERT INTO faces (id, file_id, track_id, person_id, x, y, w, h, score, quality, tier, "
        "embedding) VALUES (" +
        std::to_string(id) + ", " + std::to_string(file_id) + ", " +
        (track ? std::to_string(*track) : "NULL") + ", " +
        (person ? std::to_string(*person) : "NULL") + ", 0, 0, " + std::to_string(side) + ", " +
        std::to_string(side) + ", 1, " + std::to_string(quality) + ", 'compact', " +
        test::vector_literal(vector) + ")");
  }

  void add_chunk(int64_t id, int64_t file_id, const index::store::QuantizedVector& vector,
                 const char* text = nullptr) {
    exec("INSERT INTO chunks (id, file_id, text, embedding) VALUES (" + std::to_string(id) + ", " +
         std::to_string(file_id) + ", " + (text ? "'" + std::string(text) + "'" : "NULL") + ", " +
         test::vector_literal(vector) + ")");
  }

  // Loads both stores from the rows written so far.
  void load_stores() {
    ASSERT_TRUE(index_->load_library(index_->index_dir()));
    ASSERT_TRUE(index_->set_active_face_tier(true));
  }

  std::vector<SearchHit> by_face(std::optional<int64_t> person, std::optional<int64_t> excluded,
                                 const AllowedSet& allowed = std::nullopt, int64_t limit = 60) {
    auto hits =
        search_by_face(*index_, kQuery, person, excluded, allowed, HitLimit::from_argument(limit));
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().message());
    return hits.value_or(std::vector<SearchHit>());
  }

  std::vector<SearchHit> similar(int64_t id, std::optional<int64_t> face_id) {
    SearchRun run;
    run.faces_available = true;
    auto hits = search_similar_file(*index_, run, id, face_id, {}, HitLimit::from_argument(60));
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().message());
    return hits.value_or(std::vector<SearchHit>());
  }

  struct Seen {
    int64_t file;
    std::optional<int64_t> face;
    std::optional<std::string> person;
    bool operator==(const Seen&) const = default;
  };
  static std::vector<Seen> seen(const std::vector<SearchHit>& hits) {
    std::vector<Seen> out;
    for (const SearchHit& hit : hits) out.push_back({hit.file.id, hit.face_id, hit.person_name});
    return out;
  }
};

TEST_F(ExampleSearchTest, TheThresholdDecidesAndOnlyAMatchingBestFaceNamesThePerson) {
  add_face(11, 1, 1, 0.9f, at_similarity(0.549f));  // Ann's, just below
  add_face(21, 2, std::nullopt, 0.5f, at_similarity(0.551f));
  add_face(31, 3, 1, 0.9f, at_similarity(0.3f));
  load_stores();
  const std::vector<SearchHit> hits = by_face(std::nullopt, std::nullopt);
  // The best face is unassigned: no person, so Ann's files stay out.
  ASSERT_EQ(seen(hits), (std::vector<Seen>{{2, 21, std::nullopt}}));
  EXPECT_NEAR(hits[0].score, 0.551f, 1e-4f);
  EXPECT_EQ(hits[0].reason, kPersonReason);
  EXPECT_TRUE(hits[0].available);
  EXPECT_EQ(hits[0].face_crop, index::stored_face_crop(index::face_crop_path(*index_, 21)));
  EXPECT_FALSE(hits[0].moments);

  // The best face below the threshold never decides the person, though it is Ann's.
  exec("DELETE FROM faces WHERE id = 21");
  load_stores();
  EXPECT_TRUE(by_face(std::nullopt, std::nullopt).empty());
}

TEST_F(ExampleSearchTest, AKnownPersonBringsTheirOtherFilesAtScoreZero) {
  add_face(41, 4, 1, 0.5f, at_similarity(0.72f));
  add_face(51, 5, 1, 0.2f, at_similarity(0.3f));
  add_face(52, 5, 1, 0.8f, at_similarity(0.1f));  // file 5's best-quality face of Ann
  add_face(61, 6, 2, 0.9f, at_similarity(0.8f));  // Bob's face, similar
  add_face(62, 6, 1, 0.9f, at_similarity(0.2f));
  add_face(71, 7, 1, 0.9f, at_similarity(0.9f));  // the excluded file
  add_face(81, 8, 1, 0.7f, at_similarity(0.0f));
  add_face(82, 8, 3, 0.9f, at_similarity(0.6f));  // an unnamed person's face, similar
  add_face(91, 9, 1, 0.6f, at_similarity(0.2f), 0.01f, 1);
  load_stores();

  const std::vector<SearchHit> hits = by_face(1, 7);
  // Similar faces first by score, then Ann's files at 0 by file id; each with its own person.
  EXPECT_EQ(
      seen(hits),
      (std::vector<Seen>{
          {6, 61, "Bob"}, {4, 41, "Ann"}, {8, 82, std::nullopt}, {5, 52, "Ann"}, {9, 91, "Ann"}}));
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_NEAR(hits[1].score, 0.72f, 1e-4f);
  EXPECT_TRUE(hits[1].favorite);
  EXPECT_EQ(hits[3].score, 0.0f);
  EXPECT_EQ(hits[4].moments, (std::vector<uint32_t>{7000}));
  EXPECT_EQ(hits[4].time_ms, 7000u);

  // Without the caller's person, the best face (file 7's, Ann's) decides it.
  EXPECT_EQ(by_face(std::nullopt, std::nullopt).size(), 6u);
  // The allowed set holds for both parts; an empty one admits nothing.
  EXPECT_EQ(seen(by_face(1, 7, std::unordered_set<int64_t>{5, 6})),
            (std::vector<Seen>{{6, 61, "Bob"}, {5, 52, "Ann"}}));
  EXPECT_TRUE(by_face(1, 7, std::unordered_set<int64_t>{}).empty());
}

TEST_F(ExampleSearchTest, TheLimitKeepsTheBestCandidates) {
  for (int64_t file = 1; file <= 20; ++file) {
    add_face(100 + file, file, std::nullopt, 0.5f, at_similarity(0.56f + 0.01f * float(file)));
  }
  load_stores();
  std::vector<int64_t> files;
  for (const SearchHit& hit : by_face(std::nullopt, std::nullopt, std::nullopt, 8)) {
    files.push_back(hit.file.id);
  }
  EXPECT_EQ(files, (std::vector<int64_t>{20, 19, 18, 17, 16, 15, 14, 13}));
}

TEST_F(ExampleSearchTest, ABestFaceDeletedSinceLoadingDecidesNoPerson) {
  add_face(11, 1, 1, 0.9f, at_similarity(0.9f));
  add_face(12, 2, 1, 0.9f, at_similarity(0.1f));
  load_stores();
  exec("DELETE FROM faces WHERE id = 11");  // dismissed after the store was loaded
  EXPECT_EQ(seen(by_face(std::nullopt, std::nullopt)), (std::vector<Seen>{{1, 11, std::nullopt}}));
}

TEST_F(ExampleSearchTest, SimilarFileSearchesByItsFaceThenByItsVectors) {
  // File 1 has two faces: 11 small and Bob's, 12 large and Ann's. Ann is also on file 2.
  add_face(11, 1, 2, 0.9f, at_similarity(0.9f), 0.01f);
  add_face(12, 1, 1, 0.9f, {1.0f / 127, {0, 127, 0}}, 0.09f);
  add_face(13, 2, 1, 0.5f, {0.9f / 127, {0, 127, 0}});
  add_face(14, 3, 2, 0.5f, at_similarity(0.9f));
  add_face(99, 4, 2, 0.5f, at_similarity(0.9f));
  add_chunk(1, 1, {1.0f / 127, {127, 0, 0}});
  add_chunk(2, 10, {1.0f / 127, {127, 0, 0}});
  add_chunk(3, 11, {1.0f / 127, {0, 0, 127}});
  add_chunk(4, 5, {1.0f / 127, {127, 0, 0}});
  load_stores();

  // Face 99 is not file 1's: the dominant face (12, Ann's) is used; file 2 shows Ann.
  std::vector<SearchHit> hits = similar(1, 99);
  ASSERT_EQ(seen(hits).front(), (Seen{2, 13, "Ann"}));
  EXPECT_EQ(hits[0].reason, kPersonReason);
  // Then the file part: files 5 and 10 share file 1's vector; file 1 itself never comes.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ((std::set<int64_t>{hits[1].file.id, hits[2].file.id}), (std::set<int64_t>{5, 10}));
  EXPECT_FALSE(hits[1].reason);

  // The chosen face 11 (Bob's) finds Bob's face on file 3 (and file 4).
  EXPECT_EQ(seen(similar(1, 11)).front(), (Seen{3, 14, "Bob"}));

  // A chosen face without a vector in the face store (stored after it was loaded): the file
  // part alone.
  add_face(15, 5, 2, 0.5f, at_similarity(0.9f));
  hits = similar(5, 15);
  ASSERT_FALSE(hits.empty());
  for (const SearchHit& hit : hits) EXPECT_FALSE(hit.reason) << hit.file.id;

  EXPECT_TRUE(similar(404, std::nullopt).empty());
}

TEST_F(ExampleSearchTest, ADocumentWithTextRanksByItsTextEntries) {
  // File 25: a visual entry along x and a text entry along z. Files 26 and 27 match one each.
  add_chunk(1, 25, {1.0f / 127, {127, 0, 0}});
  add_chunk(2, 25, {1.0f / 127, {0, 0, 127}}, "page text");
  add_chunk(3, 26, {1.0f / 127, {127, 0, 0}});
  add_chunk(4, 27, {1.0f / 127, {0, 0, 127}}, "other text");
  add_chunk(5, 28, {1.0f / 127, {0, 127, 0}}, "unrelated");
  load_stores();
  std::vector<int64_t> files;
  for (const SearchHit& hit : similar(25, std::nullopt)) files.push_back(hit.file.id);
  EXPECT_EQ(files, (std::vector<int64_t>{27}));
}

TEST(MergeHitsTest, SecondListAddsOnlyFilesNotInTheFirst) {
  auto hit = [](int64_t id, float score) {
    SearchHit h;
    h.file.id = id;
    h.score = score;
    return h;
  };
  std::vector<SearchHit> merged =
      merge_hits({hit(3, 0.9f), hit(1, 0.0f)}, {hit(2, 5.0f), hit(3, 4.0f), hit(4, 3.0f)});
  std::vector<std::pair<int64_t, float>> got;
  for (const SearchHit& h : merged) got.emplace_back(h.file.id, h.score);
  EXPECT_EQ(got,
            (std::vector<std::pair<int64_t, float>>{{3, 0.9f}, {1, 0.0f}, {2, 5.0f}, {4, 3.0f}}));
}

}  // namespace
}  // namespace lumetra::search
