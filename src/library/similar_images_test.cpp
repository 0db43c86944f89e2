#include "library/similar_images.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/db_similar.h"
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

// Complete linkage as plainly as it can be written: every cross pair of two groups looked up for
// every pair that joins them.
std::vector<duplicates::Cluster> reference_clusters(
    size_t n, std::span<const duplicates::SimilarPair> sorted) {
  std::map<std::pair<uint32_t, uint32_t>, float> table;
  for (const duplicates::SimilarPair& p : sorted) table.emplace(std::pair(p.i, p.j), p.similarity);
  std::vector<uint32_t> root(n);
  for (uint32_t k = 0; k < n; ++k) root[k] = k;
  std::map<uint32_t, duplicates::Cluster> clusters;
  const auto cluster_of = [&](uint32_t r, uint32_t alone) {
    auto it = clusters.find(r);
    return it != clusters.end() ? it->second : duplicates::Cluster{{alone}, 1.0f};
  };
  for (const duplicates::SimilarPair& p : sorted) {
    const uint32_t ra = root[p.i];
    const uint32_t rb = root[p.j];
    if (ra == rb) continue;
    duplicates::Cluster a = cluster_of(ra, p.i);
    const duplicates::Cluster b = cluster_of(rb, p.j);
    float link = p.similarity;
    bool complete = true;
    for (uint32_t x : a.members) {
      for (uint32_t y : b.members) {
        auto found = table.find(std::pair(std::min(x, y), std::max(x, y)));
        complete = complete && found != table.end();
        if (complete) link = std::min(link, found->second);
      }
    }
    if (!complete) continue;
    clusters.erase(rb);
    for (uint32_t y : b.members) root[y] = ra;
    a.members.insert(a.members.end(), b.members.begin(), b.members.end());
    a.cohesion = std::min({link, a.cohesion, b.cohesion});
    clusters[ra] = std::move(a);
  }
  std::vector<duplicates::Cluster> out;
  for (auto& [r, cluster] : clusters) out.push_back(std::move(cluster));
  return out;
}

// Every pair among `members` at similarity `s`, then `s` lowered a little for each next pair.
void add_clique(std::vector<duplicates::SimilarPair>& pairs, std::vector<uint32_t> members,
                float s) {
  for (size_t x = 0; x < members.size(); ++x) {
    for (size_t y = x + 1; y < members.size(); ++y) {
      pairs.push_back({std::min(members[x], members[y]), std::max(members[x], members[y]), s});
      s = std::nextafter(s, 0.0f);
    }
  }
}

TEST(ClusterPairs, AgreesWithCompleteLinkageWrittenPlainly) {
  using duplicates::SimilarPair;
  struct Case {
    const char* what;
    size_t n;
    std::vector<SimilarPair> pairs;
  };
  std::vector<Case> cases = {
      {"a chain that must not merge",
       5,
       {{0, 1, 0.99f}, {1, 2, 0.985f}, {2, 3, 0.98f}, {3, 4, 0.975f}, {0, 2, 0.972f}}},
      {"a chain whose ends close it late",
       4,
       {{0, 1, 0.99f},
        {2, 3, 0.99f},
        {1, 2, 0.98f},
        {0, 2, 0.975f},
        {1, 3, 0.974f},
        {0, 3, 0.971f}}},
      {"ties decide by the order of the pairs", 3, {{0, 1, 0.98f}, {0, 2, 0.98f}, {1, 2, 0.971f}}},
      {"ties with a missing side", 3, {{0, 2, 0.98f}, {0, 1, 0.98f}}},
  };
  {
    // Two groups of three, every cross pair present but one, and then with that one too.
    Case apart{"two groups one pair apart", 6, {}};
    add_clique(apart.pairs, {0, 1, 2}, 0.995f);
    add_clique(apart.pairs, {3, 4, 5}, 0.99f);
    for (uint32_t x : {0u, 1u, 2u}) {
      for (uint32_t y : {3u, 4u, 5u}) {
        if (x != 2 || y != 5) apart.pairs.push_back({x, y, 0.975f});
      }
    }
    cases.push_back(apart);
    apart.what = "two groups joined by their last pair";
    apart.pairs.push_back({2, 5, 0.971f});
    cases.push_back(apart);
  }
  // Random graphs, of few similarities so that many pairs tie, from sparse to complete.
  std::mt19937 rng(11);
  for (int k = 0; k < 300; ++k) {
    Case random{"random", 2 + static_cast<size_t>(k % 14), {}};
    const double present = 0.3 + 0.7 * (k % 8) / 7.0;
    std::bernoulli_distribution keep(present);
    std::uniform_int_distribution<int> level(0, 4);
    for (uint32_t i = 0; i < random.n; ++i) {
      for (uint32_t j = i + 1; j < random.n; ++j) {
        if (keep(rng)) random.pairs.push_back({i, j, 0.97f + 0.005f * level(rng)});
      }
    }
    cases.push_back(std::move(random));
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(::testing::PrintToString(c.pairs.size()) + " pairs");
    std::vector<SimilarPair> shuffled = c.pairs;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    duplicates::sort_pairs_desc(c.pairs);
    const std::vector<duplicates::Cluster> expected = reference_clusters(c.n, c.pairs);
    EXPECT_EQ(duplicates::cluster_pairs(c.n, c.pairs), expected);
    EXPECT_EQ(duplicates::cluster_similar(c.n, shuffled, {}), std::optional(expected));
  }
}

// Bursts: 2,000 shots, nearly every pair of them close, a few pairs not, and 700 shots every pair
// of which is close. The clustering looks at each pair a bounded number of times, where looking
// at every cross pair of two groups at each of their pairs looks at them again and again; taking
// the pairs in any order gives the same groups as taking them sorted.
TEST(ClusterPairs, ADenseBurstTakesBoundedWork) {
  struct Case {
    uint32_t shots;
    double missing;  // the share of pairs below the threshold
  };
  for (const Case& c : {Case{2000, 0.002}, Case{700, 0.0}}) {
    SCOPED_TRACE(c.shots);
    std::mt19937 rng(5);
    std::bernoulli_distribution missing(c.missing);
    std::uniform_real_distribution<float> close(0.97f, 1.0f);
    std::vector<duplicates::SimilarPair> pairs;
    for (uint32_t i = 0; i < c.shots; ++i) {
      for (uint32_t j = i + 1; j < c.shots; ++j) {
        if (!missing(rng)) pairs.push_back({i, j, close(rng)});
      }
    }
    std::shuffle(pairs.begin(), pairs.end(), rng);
    uint64_t unsorted_steps = 0;
    const std::optional<std::vector<duplicates::Cluster>> unsorted =
        duplicates::cluster_similar(c.shots, pairs, {.steps = &unsorted_steps});
    duplicates::sort_pairs_desc(pairs);
    uint64_t steps = 0;
    const std::optional<std::vector<duplicates::Cluster>> clusters =
        duplicates::cluster_pairs(c.shots, pairs, {.steps = &steps});
    ASSERT_TRUE(clusters);
    EXPECT_LE(steps, 8 * pairs.size());
    EXPECT_EQ(unsorted, clusters);
    EXPECT_LE(unsorted_steps, 8 * pairs.size());
    // Each group is complete: every two of its shots are a pair.
    std::vector<std::vector<uint8_t>> near(c.shots, std::vector<uint8_t>(c.shots, 0));
    for (const duplicates::SimilarPair& p : pairs) near[p.i][p.j] = near[p.j][p.i] = 1;
    std::vector<uint8_t> seen(c.shots, 0);
    for (const duplicates::Cluster& cluster : *clusters) {
      for (uint32_t x : cluster.members) {
        EXPECT_FALSE(seen[x]);
        seen[x] = 1;
        for (uint32_t y : cluster.members) EXPECT_TRUE(x == y || near[x][y]);
      }
    }
  }
}

// A raised flag stops the clustering within a few thousand steps.
TEST(ClusterPairs, StopsSoonOnceCancelled) {
  std::vector<duplicates::SimilarPair> pairs;
  std::vector<uint32_t> all(600);
  for (uint32_t k = 0; k < all.size(); ++k) all[k] = k;
  add_clique(pairs, all, 0.999f);
  const std::atomic<bool> cancel = true;
  uint64_t steps = 0;
  const duplicates::PairWork work{.cancel = &cancel, .steps = &steps};
  EXPECT_FALSE(duplicates::cluster_pairs(all.size(), pairs, work));
  EXPECT_FALSE(duplicates::cluster_similar(all.size(), pairs, work));
  EXPECT_LE(steps, 2 * duplicates::kStepsBetweenChecks);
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

// A library written the way indexing writes it (write_indexed_file, remove_files_by_path), so
// the chunk store changes row by row as it does in use: a rewritten photo's row moves to the
// end, and the candidates' numbering with it.
class ScanLibrary {
 public:
  explicit ScanLibrary(const fs::path& root) : root_(root) {
    Result<std::unique_ptr<SearchIndex>> opened = SearchIndex::open(root / "data", {});
    EXPECT_TRUE(opened);
    if (opened) index_ = std::move(*opened);
    EXPECT_TRUE(index_->load_vectors());
  }

  void put(const std::string& name, const store::QuantizedVector& v) {
    db::FileRowValues row;
    row.folder_id = "lib";
    row.path = (root_ / "lib" / name).string();
    row.name = name;
    row.kind = "image";
    row.size = 1000;
    row.width = 100;
    row.height = 100;
    row.model = "compact";
    row.detail = "standard";
    ASSERT_TRUE(index_->write_indexed_file(row, {{v, std::nullopt, {}, {}}}));
  }
  void remove(const std::string& name) {
    const std::string path = (root_ / "lib" / name).string();
    ASSERT_TRUE(index_->remove_files_by_path(std::span(&path, 1)));
  }

  SearchIndex& index() { return *index_; }

 private:
  fs::path root_;
  std::unique_ptr<SearchIndex> index_;
};

// The groups as the names of their files, sorted, with the copies flag.
std::vector<Expected> names_of(const std::vector<DuplicateGroup>& groups) {
  std::vector<Expected> out;
  for (const DuplicateGroup& g : groups) {
    Expected e{{}, g.copies};
    for (const FileRecord& f : g.files) e.names.push_back(f.name);
    std::sort(e.names.begin(), e.names.end());
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const Expected& a, const Expected& b) { return a.names < b.names; });
  return out;
}

// A scan's groups and the pairs it compared (the totals its last progress call gave).
struct ScanOutcome {
  std::vector<Expected> groups;
  uint64_t compared = 0;
};

ScanOutcome scan(SearchIndex& index, float threshold = duplicates::kSimilarPairMin) {
  ScanOutcome out;
  duplicates::SimilarScan how;
  how.threshold = threshold;
  how.progress = [&](uint64_t done, uint64_t total) {
    EXPECT_LE(done, total);
    out.compared = done;
  };
  Result<std::vector<DuplicateGroup>> groups = duplicates::find_similar(index, how);
  EXPECT_TRUE(groups) << groups.error().message();
  if (groups) out.groups = names_of(*groups);
  return out;
}

// Unit vectors in bursts: photo m of burst b lies near burst b's centre (most pairs of a burst
// between 0.97 and 0.99, so a burst splits into groups by closeness), and `tilt` turns it a
// little further away.
store::QuantizedVector burst_shot(int burst, int shot, float tilt = 0.0f) {
  std::mt19937 centre_rng(static_cast<uint32_t>(1000 + burst));
  std::mt19937 noise_rng(static_cast<uint32_t>(burst * 7919 + shot * 104729 + 1));
  std::normal_distribution<float> normal;
  std::vector<float> v(kDim);
  for (float& x : v) x = normal(centre_rng);
  const float noise = 0.1f + 0.03f * static_cast<float>(shot % 3) + tilt;
  for (float& x : v) x += noise * normal(noise_rng);
  double norm = 0;
  for (float x : v) norm += double(x) * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return store::quantize(v);
}

// Photos at exactly equal similarity to one photo: "hub" with "left" and "right" at 0.98 each,
// while left and right are 0.92 apart. Which of the two joins the hub depends on the order of
// the tied pairs, and so on the candidates' numbering.
store::QuantizedVector tie_shot(int side) {
  store::QuantizedVector v{1.0f / 127.0f, std::vector<int8_t>(kDim, 0)};
  if (side == 0) {
    v.values[0] = 127;
  } else {
    v.values[0] = 124;
    v.values[1] = static_cast<int8_t>(side * 25);
    v.scale = 1.0f / std::sqrt(124.0f * 124.0f + 25.0f * 25.0f);
  }
  return v;
}

// One change to both libraries.
struct Op {
  enum Kind { kPut, kRemove } kind;
  std::string name;
  store::QuantizedVector vector;
};
Op put(std::string name, store::QuantizedVector v) {
  return {Op::kPut, std::move(name), std::move(v)};
}
Op remove(std::string name) { return {Op::kRemove, std::move(name), {}}; }

std::vector<Op> bursts(int first, int count, int shots, const char* prefix = "p") {
  std::vector<Op> ops;
  for (int b = first; b < first + count; ++b) {
    for (int m = 0; m < shots; ++m) {
      ops.push_back(
          put(std::string(prefix) + std::to_string(b) + "-" + std::to_string(m), burst_shot(b, m)));
    }
  }
  return ops;
}

// A library whose last scan is kept and one scanned afresh each time get the same changes; after
// each step both scans must give the same groups, and the kept one compares only the pairs of
// photos that are new or changed.
TEST(KeptSimilarPairs, GiveTheGroupsOfAFullScan) {
  struct Step {
    const char* what;
    std::vector<Op> ops;
    int new_photos;  // new or changed since the last scan
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  std::vector<Op> tied = {put("hub", tie_shot(0)), put("left", tie_shot(1)),
                          put("right", tie_shot(-1))};
  std::vector<Op> start = bursts(0, 12, 5);
  start.insert(start.end(), tied.begin(), tied.end());
  const int kStart = static_cast<int>(start.size());

  const Case cases[] = {
      {"photos added, then nothing changed",
       {{"first scan", start, kStart},
        {"nothing changed", {}, 0},
        {"new bursts and a shot joining an old burst",
         [] {
           std::vector<Op> ops = bursts(12, 2, 4);
           ops.push_back(put("p3-9", burst_shot(3, 9)));
           return ops;
         }(),
         9},
        {"nothing changed again", {}, 0}}},
      {"photos changed",
       {{"first scan", start, kStart},
        {"a shot moved away from its burst, another into one",
         {put("p1-0", burst_shot(1, 0, 0.4f)), put("p2-1", burst_shot(5, 7))},
         2},
        // Written again with the same vector: its row moves to the end of the store, so the
        // tied pairs swap places in a full scan, but the photo itself is unchanged.
        {"the same vector written again", {put("left", tie_shot(1))}, 0},
        {"every vector replaced (another model)",
         [&] {
           std::vector<Op> ops;
           for (const Op& op : start) ops.push_back(put(op.name, burst_shot(50, 1, 0.3f)));
           return ops;
         }(),
         kStart}}},
      {"photos removed",
       {{"first scan", start, kStart},
        {"a burst's best shot and a tie removed", {remove("p4-0"), remove("left")}, 0},
        {"a removed name comes back with another vector", {put("p4-0", burst_shot(7, 2))}, 1},
        {"removed and added at once",
         [] {
           std::vector<Op> ops = {remove("p0-0"), remove("p0-1"), remove("p7-3")};
           std::vector<Op> more = bursts(20, 1, 3);
           ops.insert(ops.end(), more.begin(), more.end());
           return ops;
         }(),
         3},
        {"the newest photo removed", {remove("right")}, 0},
        {"its id given to another photo", {put("other", burst_shot(2, 8))}, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    ScanLibrary kept(tmp.path() / "kept");
    ScanLibrary fresh(tmp.path() / "fresh");
    int photos = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.what);
      for (ScanLibrary* library : {&kept, &fresh}) {
        for (const Op& op : step.ops) {
          if (op.kind == Op::kPut) {
            library->put(op.name, op.vector);
          } else {
            library->remove(op.name);
          }
        }
      }
      photos = static_cast<int>(test::query_count(kept.index(), "SELECT COUNT(*) FROM files"));
      ASSERT_TRUE(fresh.index().on_library(db::forget_similar_pairs));
      const ScanOutcome full = scan(fresh.index());
      const ScanOutcome incremental = scan(kept.index());
      EXPECT_EQ(incremental.groups, full.groups);

      const uint64_t n = static_cast<uint64_t>(photos);
      const uint64_t k = static_cast<uint64_t>(step.new_photos);
      EXPECT_EQ(incremental.compared, k * (n - k) + k * (k - 1) / 2);
      EXPECT_EQ(full.compared, n * (n - 1) / 2);
    }
  }
}

// The pairs are kept at a threshold: a scan at another compares every pair again.
TEST(KeptSimilarPairs, AnotherThresholdComparesEveryPairAgain) {
  test::TempDir tmp;
  ScanLibrary library(tmp.path());
  for (const Op& op : bursts(0, 6, 4)) library.put(op.name, op.vector);
  const uint64_t all = 24 * 23 / 2;
  EXPECT_EQ(scan(library.index()).compared, all);
  EXPECT_EQ(scan(library.index()).compared, 0u);
  const ScanOutcome lower = scan(library.index(), 0.9f);
  EXPECT_EQ(lower.compared, all);
  ASSERT_TRUE(library.index().on_library(db::forget_similar_pairs));
  EXPECT_EQ(scan(library.index(), 0.9f).groups, lower.groups);
  EXPECT_EQ(scan(library.index()).compared, all);
}

// A long first scan reports its progress and stops when asked, a third into the pair search or
// once it has ended (then the clustering stops, at its first check); what the search finished is
// kept, so the next scan compares only the rest and still gives the groups of a full scan.
TEST(KeptSimilarPairs, ACancelledScanKeepsWhatItFinished) {
  const uint64_t all = 600 * 599 / 2;
  struct Case {
    const char* what;
    uint64_t cancel_at;  // pairs compared
  };
  for (const Case& c :
       {Case{"a third into the pair search", all / 3}, Case{"once the pair search ended", all}}) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    ScanLibrary library(tmp.path() / "kept");
    ScanLibrary reference(tmp.path() / "fresh");
    for (const Op& op : bursts(0, 120, 5)) {
      library.put(op.name, op.vector);
      reference.put(op.name, op.vector);
    }

    // One thread takes the blocks in order, so progress reaches a third while later blocks are
    // still to run, however loaded the machine: with several, the first block may finish last.
    const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    std::atomic<bool> cancel = false;
    uint64_t last_done = 0;
    uint64_t steps = 0;
    duplicates::SimilarScan how;
    how.cancel = &cancel;
    how.steps = &steps;
    how.progress = [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(total, all);
      EXPECT_GE(done, last_done);
      last_done = done;
      if (done >= c.cancel_at) cancel = true;
    };
    Result<std::vector<DuplicateGroup>> cancelled = duplicates::find_similar(library.index(), how);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), AppError::Kind::kScanCanceled);
    EXPECT_GE(last_done, c.cancel_at);
    if (c.cancel_at < all) {
      EXPECT_LT(last_done, all);
    }
    EXPECT_LE(steps, duplicates::kStepsBetweenChecks);

    const ScanOutcome resumed = scan(library.index());
    EXPECT_EQ(resumed.compared, all - last_done);
    EXPECT_EQ(resumed.groups, scan(reference.index()).groups);
    EXPECT_EQ(scan(library.index()).compared, 0u);
  }
}

// A scan with nothing changed since the last one answers the groups it found without clustering
// again, but looks their files up afresh; any change, or forgetting what was kept, clusters again.
TEST(KeptSimilarPairs, NothingChangedAnswersTheLastGroupsWithoutClustering) {
  test::TempDir tmp;
  ScanLibrary library(tmp.path());
  for (const Op& op : bursts(0, 8, 4)) library.put(op.name, op.vector);
  const auto scan_steps = [&](std::vector<Expected>* groups) {
    uint64_t steps = 0;
    duplicates::SimilarScan how;
    how.steps = &steps;
    Result<std::vector<DuplicateGroup>> found = duplicates::find_similar(library.index(), how);
    EXPECT_TRUE(found);
    if (found) *groups = names_of(*found);
    return steps;
  };
  std::vector<Expected> first;
  std::vector<Expected> again;
  EXPECT_GT(scan_steps(&first), 0u);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(scan_steps(&again), 0u);
  EXPECT_EQ(again, first);
  // Cancelled while it looks the files up, it answers the cancel, and the next scan the groups.
  const std::atomic<bool> raised = true;
  duplicates::SimilarScan cancelling;
  cancelling.cancel = &raised;
  Result<std::vector<DuplicateGroup>> cancelled =
      duplicates::find_similar(library.index(), cancelling);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind(), AppError::Kind::kScanCanceled);
  EXPECT_EQ(scan_steps(&again), 0u);
  EXPECT_EQ(again, first);

  // A row gone behind the store's back: the candidates are the same, the lookup leaves it out.
  const std::string gone = first.front().names.front();
  ASSERT_TRUE(library.index().on_library([&](db::Database& conn) {
    return conn.exec(("DELETE FROM files WHERE name = '" + gone + "'").c_str());
  }));
  EXPECT_EQ(scan_steps(&again), 0u);
  std::vector<Expected> without = first;
  std::erase(without.front().names, gone);
  if (without.front().names.size() < 2) without.erase(without.begin());
  std::sort(without.begin(), without.end(),
            [](const Expected& a, const Expected& b) { return a.names < b.names; });
  EXPECT_EQ(again, without);

  library.put("p3-7", burst_shot(3, 7));
  EXPECT_GT(scan_steps(&again), 0u);
  EXPECT_EQ(scan_steps(&again), 0u);
  ASSERT_TRUE(library.index().on_library(db::forget_similar_pairs));
  EXPECT_GT(scan_steps(&again), 0u);
}

// Two scans that loaded the same rows: the second one's update, made from rows the first has
// changed since, is not applied; nor is one made from rows forgotten since.
TEST(KeptSimilarPairs, AnUpdateFromRowsChangedSinceIsNotApplied) {
  test::TempDir tmp;
  ScanLibrary library(tmp.path());
  const auto load = [&] {
    return library.index().on_library(
        [](db::Database& conn) { return db::load_similar_pairs(conn, "basis"); });
  };
  const auto save = [&](const db::KeptSimilarPairs& from, int64_t file) {
    db::SimilarPairsUpdate update;
    update.basis = "basis";
    update.generation = from.generation;
    update.reset = from.basis.empty();
    update.added = {{file, 1}};
    const Result<bool> applied = library.index().on_library(
        [&](db::Database& conn) { return db::save_similar_pairs(conn, update); });
    EXPECT_TRUE(applied);
    return applied && *applied;
  };
  const Result<db::KeptSimilarPairs> first = load();
  ASSERT_TRUE(first);
  EXPECT_TRUE(save(*first, 1));
  EXPECT_FALSE(save(*first, 2));

  const Result<db::KeptSimilarPairs> second = load();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->scanned.size(), 1u);
  ASSERT_TRUE(library.index().on_library(db::forget_similar_pairs));
  EXPECT_FALSE(save(*second, 3));
  const Result<db::KeptSimilarPairs> third = load();
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->scanned.empty());
  EXPECT_TRUE(save(*third, 4));
}

// A scan asked for while another runs waits for it, then finds the pairs it kept.
TEST(KeptSimilarPairs, AScanStartedDuringAnotherWaitsForItsPairs) {
  test::TempDir tmp;
  ScanLibrary library(tmp.path());
  for (const Op& op : bursts(0, 60, 5)) library.put(op.name, op.vector);
  std::thread second;
  ScanOutcome later;
  duplicates::SimilarScan how;
  how.progress = [&](uint64_t, uint64_t) {
    if (!second.joinable()) second = std::thread([&] { later = scan(library.index()); });
  };
  ASSERT_TRUE(duplicates::find_similar(library.index(), how));
  second.join();
  EXPECT_EQ(later.compared, 0u);
}

}  // namespace
}  // namespace lumetra::index::similar_images_test
