#include "library/similar_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/search_index.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index::similar_images_test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDim = 256;

// A stored vector along one axis: every similarity between two of them on the same axis is the
// product of their scales, exactly, so a case can put a pair at 0.97 or just below it.
store::QuantizedVector along(size_t axis, float scale) {
  store::QuantizedVector v{scale, std::vector<int8_t>(kDim, 0)};
  v.values[axis] = 1;
  return v;
}

// A file of a case with its chunk vectors.
struct Photo {
  std::string name;
  std::vector<store::QuantizedVector> vectors;
  std::string kind = "image";
  uint64_t size = 1000;
  uint32_t width = 100;
  bool text = false;  // its chunks carry text
};

struct Expected {
  std::vector<std::string> names;
  bool copies = false;
  bool operator==(const Expected&) const = default;
};

void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{";
  for (const std::string& n : e.names) *os << n << " ";
  *os << (e.copies ? "copies}" : "similar}");
}

class FindSimilarTest : public ::testing::Test {
 protected:
  void start_library() {
    index_.reset();
    fs::remove_all(tmp_.path() / "data");
    Result<std::unique_ptr<SearchIndex>> opened = SearchIndex::open(tmp_.path() / "data", {});
    ASSERT_TRUE(opened);
    index_ = std::move(*opened);
  }

  void add(const Photo& p) {
    db::FileRowValues row;
    row.folder_id = "lib";
    row.path = (tmp_.path() / "lib" / p.name).string();
    row.name = p.name;
    row.kind = p.kind;
    row.size = p.size;
    row.width = p.width;
    row.height = 100;
    row.model = "compact";
    row.detail = "standard";
    std::vector<db::ChunkValues> chunks;
    for (const store::QuantizedVector& v : p.vectors) {
      chunks.push_back({v, p.text ? std::optional<std::string>("words") : std::nullopt, {}, {}});
    }
    ASSERT_TRUE(
        index_->on_library([&](db::Database& conn) { return db::write_file(conn, row, chunks); }));
  }

  test::TempDir tmp_;
  std::unique_ptr<SearchIndex> index_;
};

TEST_F(FindSimilarTest, GroupsPhotosWhoseEveryPairIsCloseEnough) {
  const float kBelow = std::nextafter(0.97f, 0.0f);
  struct Case {
    const char* what;
    std::vector<Photo> photos;
    std::vector<std::string> removed_after_reading;  // rows deleted behind the store's back
    std::vector<Expected> groups;
  };
  const Case cases[] = {
      {"0.97 is close enough",
       {{"a", {along(0, 1.0f)}}, {"b", {along(0, 0.97f)}}},
       {},
       {{{"a", "b"}, false}}},
      {"just below 0.97 is not", {{"a", {along(0, 1.0f)}}, {"b", {along(0, kBelow)}}}, {}, {}},
      {"0.9699 is not", {{"a", {along(0, 1.0f)}}, {"b", {along(0, 0.9699f)}}}, {}, {}},
      // A–B 0.99, B–C 0.98, A–C 0.96: C is close to B but not to A.
      {"a photo close to one member only stays out",
       {{"a", {along(0, 0.98479f)}}, {"b", {along(0, 1.00529f)}}, {"c", {along(0, 0.97484f)}}},
       {},
       {{{"a", "b"}, false}}},
      {"four photos pairwise close form one group, most pixels first",
       {{"p1", {along(0, 1.0f)}, "image", 1000, 100},
        {"p2", {along(0, 0.995f)}, "image", 1000, 400},
        {"p3", {along(0, 0.99f)}, "image", 1000, 200},
        {"p4", {along(0, 0.985f)}, "image", 1000, 300}},
       {},
       {{{"p2", "p4", "p3", "p1"}, false}}},
      {"0.999 at one size are copies",
       {{"a", {along(0, 1.0f)}}, {"b", {along(0, 0.999f)}}},
       {},
       {{{"a", "b"}, true}}},
      {"0.999 at two sizes are not",
       {{"a", {along(0, 1.0f)}, "image", 1000}, {"b", {along(0, 0.999f)}, "image", 900}},
       {},
       {{{"a", "b"}, false}}},
      {"0.99 at one size are not copies",
       {{"a", {along(0, 1.0f)}}, {"b", {along(0, 0.99f)}}},
       {},
       {{{"a", "b"}, false}}},
      {"videos, documents and files of two entries never take part",
       {{"video", {along(0, 1.0f)}, "video"},
        {"document", {along(0, 1.0f)}, "document", 1000, 100, true},
        {"two", {along(0, 1.0f), along(0, 1.0f)}},
        {"read", {along(0, 1.0f)}, "document", 1000, 100, false},
        {"one", {along(0, 1.0f)}},
        {"other", {along(0, 1.0f)}}},
       {},
       {{{"one", "other"}, true}}},
      {"a file removed after the store was read is left out",
       {{"a", {along(0, 1.0f)}},
        {"b", {along(0, 1.0f)}},
        {"c", {along(0, 1.0f)}},
        {"x", {along(1, 1.0f)}},
        {"y", {along(1, 1.0f)}}},
       {"c", "y"},
       {{{"a", "b"}, true}}},
      {"a row whose path is not UTF-8 is passed over",
       {{"a", {along(0, 1.0f)}}, {"b", {along(0, 1.0f)}}, {"c-\xff", {along(0, 1.0f)}}},
       {},
       {{{"a", "b"}, true}}},
      {"the larger reclaimable first",
       {{"s1", {along(0, 1.0f)}, "image", 1000},
        {"s2", {along(0, 1.0f)}, "image", 1000},
        {"l1", {along(1, 1.0f)}, "image", 5000},
        {"l2", {along(1, 1.0f)}, "image", 5000}},
       {},
       {{{"l1", "l2"}, true}, {{"s1", "s2"}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_library();
    for (const Photo& p : c.photos) add(p);
    ASSERT_TRUE(index_->reload_vector_stores());
    for (const std::string& name : c.removed_after_reading) {
      ASSERT_TRUE(index_->on_library([&](db::Database& conn) {
        return conn.exec(("DELETE FROM files WHERE name = '" + name + "'").c_str());
      }));
    }

    Result<std::vector<DuplicateGroup>> groups = duplicates::find_similar(*index_);
    ASSERT_TRUE(groups) << groups.error().message();
    std::vector<Expected> got;
    for (const DuplicateGroup& g : *groups) {
      Expected e{{}, g.copies};
      for (const FileRecord& f : g.files) e.names.push_back(f.name);
      got.push_back(e);
      uint64_t rest = 0;
      for (size_t k = 1; k < g.files.size(); ++k) rest += g.files[k].size;
      EXPECT_EQ(g.reclaimable, rest);
    }
    EXPECT_EQ(got, c.groups);
  }
}

TEST(ClusterPairs, MergesOnlyWhenEveryCrossPairIsInTheTable) {
  using duplicates::Cluster;
  using duplicates::SimilarPair;
  struct Case {
    const char* what;
    size_t n;
    std::vector<SimilarPair> sorted;
    std::vector<Cluster> clusters;
  };
  const Case cases[] = {
      {"a chain keeps its closest pair", 3, {{0, 1, 0.99f}, {1, 2, 0.98f}}, {{{0, 1}, 0.99f}}},
      {"a 4-clique's cohesion is its lowest pair",
       4,
       {{0, 1, 0.995f},
        {2, 3, 0.99f},
        {0, 2, 0.985f},
        {1, 3, 0.984f},
        {0, 3, 0.982f},
        {1, 2, 0.981f}},
       {{{0, 1, 2, 3}, 0.981f}}},
      {"two groups side by side",
       5,
       {{3, 4, 0.99f}, {0, 1, 0.98f}},
       {{{0, 1}, 0.98f}, {{3, 4}, 0.99f}}},
      {"nothing close", 2, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(duplicates::cluster_pairs(c.n, c.sorted), c.clusters);
  }
}

// The tiled pair search against every pair compared one by one with the store's own similarity:
// the same pairs, in the same order, with the same bits, across tile edges; a NaN never counts.
TEST(SimilarPairs, AgreesWithTheStoreOverEveryPair) {
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  EmbeddingStore store;
  std::vector<StoreEntry> entries;
  constexpr size_t kRows = 700;
  for (size_t k = 0; k < kRows; ++k) {
    std::vector<float> v(kDim);
    for (float& x : v) x = normal(rng);
    StoreEntry e{"image", store::quantize(v), static_cast<int64_t>(k), static_cast<int64_t>(k + 1)};
    // Scale to unit length as the stored vectors are.
    double norm = 0;
    for (int8_t x : e.vector.values) norm += double(x) * x;
    e.vector.scale = static_cast<float>(1.0 / std::sqrt(norm));
    if (k == 300) e.vector.scale = std::numeric_limits<float>::quiet_NaN();
    entries.push_back(std::move(e));
  }
  store.append(entries);
  const duplicates::Candidates candidates = duplicates::copy_candidates(store);
  ASSERT_EQ(candidates.size(), kRows);

  constexpr float kThreshold = 0.1f;
  std::vector<duplicates::SimilarPair> expected;
  for (uint32_t i = 0; i < kRows; ++i) {
    for (uint32_t j = i + 1; j < kRows; ++j) {
      const float s = store.similarity(i, j);
      if (s >= kThreshold) expected.push_back({i, j, s});
    }
  }
  ASSERT_GT(expected.size(), 1000u);
  EXPECT_EQ(duplicates::similar_pairs(candidates, kThreshold), expected);
}

}  // namespace
}  // namespace lumetra::index::similar_images_test
