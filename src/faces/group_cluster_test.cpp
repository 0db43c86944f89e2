#include "faces/group_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>

#include "faces/group_scan.h"

namespace lumetra::faces::group::cluster_test {
namespace {

using index::EmbeddingStore;
using index::StoreEntry;

constexpr size_t kDim = 64;
constexpr size_t kOwnAxes = 40;  // face i of a case has axis kOwnAxes + i to itself

// A face of a case: its vector is the listed (axis, value) parts, in steps of 0.01, so the
// similarity of two faces is the sum of the products on the axes they share.
struct Face {
  int64_t id = 0;
  std::vector<std::pair<size_t, float>> axes;
  bool grouped = false;
  std::optional<int64_t> track = {};
};

// One look, shared by every face given it: similarity 1 among them, 0 to other looks.
std::vector<std::pair<size_t, float>> look(size_t axis) { return {{axis, 1.0f}}; }
// A look of its own: similar to nothing.
std::vector<std::pair<size_t, float>> alone(size_t i) { return {{kOwnAxes + i, 1.0f}}; }

struct Case {
  std::string name;
  std::vector<Face> faces;  // all leftovers, in ascending id order; face i is store row i
  std::vector<std::vector<int64_t>> people;
};

std::vector<std::vector<int64_t>> run(const std::vector<Face>& faces) {
  std::vector<StoreEntry> entries;
  ClusterFaces info;
  std::vector<size_t> leftovers;
  for (size_t i = 0; i < faces.size(); ++i) {
    std::vector<int8_t> values(kDim, 0);
    for (const auto& [axis, value] : faces[i].axes) {
      values[axis] = static_cast<int8_t>(std::lround(value * 100));
    }
    entries.push_back(StoreEntry{"image", {0.01f, std::move(values)}, faces[i].id, 1, false});
    info[i] = ClusterFace{faces[i].grouped, faces[i].track};
    leftovers.push_back(i);
  }
  EmbeddingStore store;
  store.append(std::move(entries));
  return cluster_new_people(store, leftovers, info, 0.53f);
}

// Face k of a path: 0.5041 to every other face of it, 0.7541 to its two neighbours on the path,
// so each face reaches the next one only.
Face on_path(int64_t id, size_t k, bool grouped) {
  return {id, {{0, 0.71f}, {1 + k, 0.5f}, {2 + k, 0.5f}}, grouped};
}

TEST(GroupClusterTest, ClustersLeftoverFacesIntoNewPeople) {
  const bool old = true;
  // Four faces at 0.64 to each other, the first also at 0.6 to a fifth that matches nothing else.
  const std::vector<std::pair<size_t, float>> member = {{0, 0.8f}, {10, 0.6f}};
  const std::vector<std::pair<size_t, float>> between = {{0, 0.71f}, {1, 0.71f}};
  auto near = [](size_t i) {
    return std::vector<std::pair<size_t, float>>{{0, 0.8f}, {kOwnAxes + i, 0.6f}};
  };
  const std::vector<Case> cases = {
      {"no leftover is new: nobody, however alike",
       {{1, look(0), old}, {2, look(0), old}, {3, look(0), old}},
       {}},
      {"three new photos of one stranger: one person",
       {{1, look(0)}, {2, look(0)}, {3, look(0)}},
       {{1, 2, 3}}},
      {"two new photos: nobody", {{1, look(0)}, {2, look(0)}}, {}},
      {"an old leftover joins what new faces start",
       {{1, look(0)}, {2, look(0), old}, {3, look(0)}, {4, look(1), old}},
       {{1, 2, 3}}},
      {"five frames of one track and a photo: two appearances, nobody",
       {{1, look(0), false, 7},
        {2, look(0), false, 7},
        {3, look(0), false, 7},
        {4, look(0), false, 7},
        {5, look(0), false, 7},
        {6, look(0)}},
       {}},
      {"three tracks of one video: a person with every frame",
       {{1, look(0), false, 1},
        {2, look(0), false, 1},
        {3, look(0), false, 2},
        {4, look(0), false, 2},
        {5, look(0), false, 3},
        {6, look(0), false, 3}},
       {{1, 2, 3, 4, 5, 6}}},
      {"a chain of old faces joins within three passes; its far end stays out",
       {on_path(1, 0, false), on_path(2, 1, old), on_path(3, 2, old), on_path(4, 3, old),
        on_path(5, 4, old)},
       {{1, 2, 3, 4}}},
      {"a face below 0.45 to the rest is trimmed; four remain",
       {{1, member}, {2, near(1)}, {3, near(2)}, {4, near(3)}, {5, {{10, 1.0f}}}},
       {{1, 2, 3, 4}}},
      {"a cluster of three that loses one is dropped",
       {{1, member}, {2, near(1)}, {3, {{10, 1.0f}}}},
       {}},
      {"a dissimilar frame joins through its track",
       {{1, look(0)}, {2, look(0)}, {3, look(0), false, 5}, {4, alone(3), false, 5}},
       {{1, 2, 3, 4}}},
      {"two clusters pull one track: the one with the smaller first row takes it",
       {{1, look(0)},
        {2, look(0)},
        {3, look(0), false, 9},
        {4, look(1)},
        {5, look(1)},
        {6, look(1), false, 9}},
       {{1, 2, 3, 6}, {4, 5}}},
      {"a cluster whose faces were all taken is still listed, empty",
       {{1, look(0), false, 1},
        {2, look(0), false, 2},
        {3, look(0), false, 3},
        {4, look(1), false, 1},
        {5, look(1), false, 2},
        {6, look(1), false, 3}},
       {{1, 2, 3, 4, 5, 6}, {}}},
      {"equal weights of two labels: the smaller label wins",
       {{1, look(0)},
        {2, look(0)},
        {3, look(0)},
        {4, look(1)},
        {5, look(1)},
        {6, look(1)},
        {7, between}},
       {{1, 2, 3, 7}, {4, 5, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.faces), c.people);
  }
}

// The graph as the breadth-first passes and the pairwise edge lists give it, pair by pair with
// EmbeddingStore::similarity: what link_graph must match bit for bit.
LinkGraph reference_graph(const EmbeddingStore& store, std::span<const size_t> seeds,
                          std::span<const size_t> others, float link) {
  LinkGraph g;
  g.pool.assign(seeds.begin(), seeds.end());
  std::vector<size_t> frontier = g.pool;
  std::unordered_set<size_t> excluded;
  for (size_t pass = 0; pass < kExpansionPasses && !frontier.empty(); ++pass) {
    std::vector<size_t> found = par_neighbours(store, others, excluded, frontier, link);
    excluded.insert(found.begin(), found.end());
    g.pool.insert(g.pool.end(), found.begin(), found.end());
    frontier = std::move(found);
  }
  std::sort(g.pool.begin(), g.pool.end());
  g.edges.resize(g.pool.size());
  for (size_t i = 0; i < g.pool.size(); ++i) {
    for (const auto& [j, w] : pairs_above(store, g.pool, i, link)) {
      g.edges[i].emplace_back(j, w);
      g.edges[j].emplace_back(i, w);
    }
  }
  for (auto& list : g.edges) std::sort(list.begin(), list.end());
  return g;
}

// Two scales a and c, found by search, for which a dot product of kSplitDot reaches 0.53 when a
// is multiplied first and not when c is (`a_first_links`), or the other way round.
constexpr int32_t kSplitDot = 7;
std::pair<float, float> scales_split_at_link(bool a_first_links) {
  for (float a = 0.10f; a < 0.11f; a = std::nextafter(a, 1.0f)) {
    const float b = 0.53f / (kSplitDot * a);
    for (float c : {std::nextafter(b, 0.0f), b, std::nextafter(b, 1.0f)}) {
      const float ac = index::store::similarity_of_dot(kSplitDot, a, c);
      const float ca = index::store::similarity_of_dot(kSplitDot, c, a);
      if ((ac >= 0.53f) == a_first_links && (ca >= 0.53f) != a_first_links) return {a, c};
    }
  }
  return {0.0f, 0.0f};
}

TEST(GroupClusterTest, LinkGraphMatchesPairByPairComparison) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(-3, 3);
  std::uniform_int_distribution<int> pick(0, 3);
  // Rows 0 to 3 hold a split pair that links with its first scale multiplied first (kSplitDot
  // at that scale, 1 at the other), twice, in both orders of rows; rows 4 to 7 one that links with
  // its second scale first. Whatever order each rule takes, one of them is on the wrong side of
  // the link then. The rest are random 8-value rows on a few scales, so that many of their pairs
  // land on the link similarity itself.
  std::vector<StoreEntry> entries;
  for (const bool a_first_links : {true, false}) {
    const auto [sa, sc] = scales_split_at_link(a_first_links);
    ASSERT_GT(sa, 0.0f) << a_first_links;
    for (size_t k = 0; k < 4; ++k) {
      const bool first = k == 0 || k == 3;
      std::vector<int8_t> v(8, 0);
      v[0] = first ? kSplitDot : 1;
      entries.push_back(
          StoreEntry{"image", {first ? sa : sc, v}, int64_t(entries.size()), 1, false});
    }
  }
  const float scales[] = {std::sqrt(0.53f / 9), std::sqrt(0.53f / 12), std::sqrt(0.53f / 8), 0.25f};
  for (size_t k = 8; k < 160; ++k) {
    std::vector<int8_t> v(8);
    for (int8_t& x : v) x = static_cast<int8_t>(value(rng));
    entries.push_back(StoreEntry{"image", {scales[pick(rng)], v}, int64_t(k), 1, false});
  }
  EmbeddingStore store;
  store.append(std::move(entries));

  struct Split {
    std::string name;
    std::vector<size_t> seeds;
    std::vector<size_t> others;
  };
  std::vector<Split> splits = {{"the first split pair: the lower row a seed", {0}, {1}},
                               {"the first split pair: the higher row a seed", {3}, {2}},
                               {"the first split pair, both seeds", {0, 1}, {}},
                               {"the second split pair: the lower row a seed", {4}, {5}},
                               {"the second split pair: the higher row a seed", {7}, {6}},
                               {"the second split pair, both seeds", {4, 5}, {}},
                               {"no seeds", {}, {0, 1, 2, 4, 5, 6}}};
  for (size_t seed_every : {1, 3, 17, 80}) {
    Split s{"every " + std::to_string(seed_every) + "th row a seed", {}, {}};
    for (size_t row = 0; row < store.rows(); ++row) {
      (row % seed_every == 0 ? s.seeds : s.others).push_back(row);
    }
    splits.push_back(std::move(s));
  }
  for (const Split& s : splits) {
    SCOPED_TRACE(s.name);
    const LinkGraph want = reference_graph(store, s.seeds, s.others, 0.53f);
    const LinkGraph got = link_graph(store, s.seeds, s.others, 0.53f);
    EXPECT_EQ(got.pool, want.pool);
    EXPECT_EQ(got.edges, want.edges);
  }
}

TEST(GroupClusterTest, LowestMeanGoesToTheLowerPositionOnTies) {
  // Three members; the sum holds the alive ones only.
  const std::vector<std::vector<float>> vectors = {{1, 0}, {0, 1}, {0, 1}, {1, 0}};
  const std::vector<float> norms = {1, 1, 1, 1};
  const char alive[] = {0, 1, 1, 1};
  const std::vector<float> sum = {1, 2};
  const MinMean m = par_min_mean_similarity(alive, vectors, sum, norms, 2);
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.position, 3u);  // member 3 is at 0 to both others, 1 and 2 at 0.5
  EXPECT_EQ(m.value, 0.0f);
  const char none[] = {0, 0, 0, 0};
  EXPECT_FALSE(par_min_mean_similarity(none, vectors, sum, norms, 1).found);
  const std::vector<std::vector<float>> same = {{1, 0}, {1, 0}, {1, 0}};
  const char all[] = {1, 1, 1};
  const std::vector<float> three = {3, 0};
  EXPECT_EQ(par_min_mean_similarity(all, same, three, norms, 2).position, 0u);
}

}  // namespace
}  // namespace lumetra::faces::group::cluster_test
