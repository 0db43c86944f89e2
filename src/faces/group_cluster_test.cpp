#include "faces/group_cluster.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/sanitizers.h"
#include "base/subprocess.h"
#include "faces/group_scan.h"
#include "tests/support/unit_vector.h"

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

// The pool and, for each of its positions, its neighbours: (position, similarity).
struct LinkGraph {
  std::vector<size_t> pool;
  std::vector<std::vector<std::pair<size_t, float>>> edges;
};

// The graph as the breadth-first passes and the pairwise edge lists give it, pair by pair with
// EmbeddingStore::similarity: what expand_pool and par_pool_neighbours must match bit for bit.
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

TEST(GroupClusterTest, PoolAndNeighboursMatchPairByPairComparison) {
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
    const std::vector<size_t> pool = expand_pool(store, s.seeds, s.others, 0.53f);
    EXPECT_EQ(pool, want.pool);
    std::vector<uint32_t> positions(pool.size());
    for (uint32_t i = 0; i < positions.size(); ++i) positions[i] = i;
    NeighbourLists got;
    par_pool_neighbours(store, pool, positions, 0.53f, got);
    ASSERT_EQ(got.size(), want.edges.size());
    size_t pairs = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      std::vector<std::pair<size_t, float>> edges;
      for (const Neighbour& n : got[i]) edges.emplace_back(n.position, n.weight);
      EXPECT_EQ(edges, want.edges[i]) << "position " << i;
      pairs += want.edges[i].size();
    }
    pairs /= 2;

    // The later neighbours alone, while they fit what may be held, and nothing once they do not.
    const auto later = par_later_neighbours(store, pool, 0.53f, pairs);
    ASSERT_TRUE(later);
    ASSERT_EQ(later->size(), want.edges.size());
    for (size_t i = 0; i < later->size(); ++i) {
      std::vector<std::pair<size_t, float>> edges;
      for (const Neighbour& n : (*later)[i]) edges.emplace_back(n.position, n.weight);
      std::vector<std::pair<size_t, float>> expected = want.edges[i];
      std::erase_if(expected, [&](const auto& e) { return e.first <= i; });
      EXPECT_EQ(edges, expected) << "position " << i;
    }
    if (pairs > 0) {
      EXPECT_FALSE(par_later_neighbours(store, pool, 0.53f, pairs - 1));
    }
  }
}

// The clustering as it was when every edge was kept: the graph pair by pair, label propagation
// over the kept lists, and the rest of cluster_new_people's steps.
std::vector<size_t> reference_labels(const LinkGraph& g) {
  const size_t n = g.edges.size();
  std::vector<size_t> labels(n);
  for (size_t i = 0; i < n; ++i) labels[i] = i;
  std::vector<double> weight(n, 0.0);
  std::vector<char> seen(n, 0);
  std::vector<size_t> carried;
  for (size_t iteration = 0; iteration < kLabelIterations; ++iteration) {
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (g.edges[i].empty()) continue;
      carried.clear();
      for (const auto& [j, w] : g.edges[i]) {
        const size_t label = labels[j];
        if (!seen[label]) {
          seen[label] = 1;
          carried.push_back(label);
        }
        weight[label] += w;
      }
      size_t best = carried.front();
      for (size_t label : carried) {
        if (weight[label] > weight[best] || (weight[label] == weight[best] && label < best)) {
          best = label;
        }
      }
      for (size_t label : carried) {
        weight[label] = 0.0;
        seen[label] = 0;
      }
      if (best != labels[i]) {
        labels[i] = best;
        changed = true;
      }
    }
    if (!changed) break;
  }
  return labels;
}

std::vector<std::vector<int64_t>> reference_clusters(const EmbeddingStore& store,
                                                     std::span<const size_t> leftovers,
                                                     const ClusterFaces& faces, float link) {
  std::vector<size_t> seeds;
  std::vector<size_t> others;
  for (size_t row : leftovers) (faces.at(row).grouped ? others : seeds).push_back(row);
  if (seeds.empty()) return {};
  const LinkGraph g = reference_graph(store, seeds, others, link);
  const std::vector<size_t> labels = reference_labels(g);
  std::vector<std::vector<size_t>> by_label(g.pool.size());
  for (size_t i = 0; i < g.pool.size(); ++i) by_label[labels[i]].push_back(g.pool[i]);
  std::erase_if(by_label, [](const std::vector<size_t>& c) { return c.empty(); });
  const std::unordered_set<size_t> seed_set(seeds.begin(), seeds.end());
  std::vector<std::vector<size_t>> kept;
  auto it = by_label.cbegin();
  while (auto c = next_refined_cluster(it, by_label.cend(), store, seed_set, link - kTrimMargin)) {
    kept.push_back(std::move(*c));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.front() < b.front(); });
  std::vector<std::vector<int64_t>> out;
  std::unordered_set<size_t> taken;
  for (std::vector<size_t>& members : kept) {
    std::unordered_set<int64_t> tracks;
    size_t untracked = 0;
    for (size_t row : members) {
      if (faces.at(row).track_id) {
        tracks.insert(*faces.at(row).track_id);
      } else {
        ++untracked;
      }
    }
    if (tracks.size() + untracked < kMinClusterSize) continue;
    std::unordered_set<size_t> in_cluster(members.begin(), members.end());
    size_t pos = 0;
    while (auto mate = next_track_mate(leftovers, pos, in_cluster, tracks, faces)) {
      members.push_back(*mate);
      in_cluster.insert(*mate);
    }
    std::erase_if(members, [&](size_t row) { return !taken.insert(row).second; });
    std::sort(members.begin(), members.end());
    std::vector<int64_t>& ids = out.emplace_back();
    for (size_t row : members) ids.push_back(store.id(row));
  }
  return out;
}

// Faces drawn as the faces passes store them: 128 values, each face its person's direction plus
// noise of the given length, quantised.
struct DrawnPeople {
  size_t people = 0;        // identities, face i being of identity i % people ...
  size_t faces = 0;         // ... for this many faces
  float noise = 0.7f;       // the length of each face's noise
  size_t strangers = 0;     // faces of their own, added after them
  size_t old_every = 0;     // every this many-th face was grouped by an earlier run (0: none)
  size_t track_frames = 0;  // runs of this many faces of one identity form a track (0: none)
  float kin = 0.0f;         // people look alike: each is one shared look plus this much of its own
};

constexpr size_t kDrawnDim = 128;

struct DrawnSet {
  EmbeddingStore store;
  ClusterFaces faces;
  std::vector<size_t> leftovers;
};

void draw(const DrawnPeople& d, uint64_t seed, DrawnSet& out) {
  std::mt19937_64 rng(seed);
  std::vector<std::vector<float>> centres;
  const std::vector<float> shared = test::unit_vector(rng, kDrawnDim);
  for (size_t p = 0; p < d.people; ++p) {
    std::vector<float> c = test::unit_vector(rng, kDrawnDim);
    if (d.kin > 0) {
      float sum = 0;
      for (size_t k = 0; k < kDrawnDim; ++k) {
        c[k] = shared[k] + d.kin * c[k];
        sum += c[k] * c[k];
      }
      for (float& x : c) x /= std::sqrt(sum);
    }
    centres.push_back(std::move(c));
  }
  std::vector<StoreEntry> entries;
  const size_t total = d.faces + d.strangers;
  for (size_t i = 0; i < total; ++i) {
    std::vector<float> v = test::unit_vector(rng, kDrawnDim);
    std::optional<int64_t> track;
    if (i < d.faces) {
      const size_t identity = d.track_frames ? (i / d.track_frames) % d.people : i % d.people;
      if (d.track_frames && (i / d.track_frames) % 3 == 0) {
        track = static_cast<int64_t>(i / d.track_frames);
      }
      float sum = 0;
      for (size_t k = 0; k < kDrawnDim; ++k) {
        v[k] = centres[identity][k] + d.noise * v[k];
        sum += v[k] * v[k];
      }
      for (float& x : v) x /= std::sqrt(sum);
    }
    entries.push_back(StoreEntry{"image", index::store::quantize(v), int64_t(i + 1), 1, false});
    const bool old = d.old_every != 0 && i % d.old_every == d.old_every - 1;
    out.faces[i] = ClusterFace{old, track};
    out.leftovers.push_back(i);
  }
  out.store.append(std::move(entries));
}

TEST(GroupClusterTest, BoundedNeighboursGiveTheClustersOfTheWholeGraph) {
  struct Set {
    std::string name;
    DrawnPeople people;
    uint64_t seed = 11;
  };
  const std::vector<Set> sets = {
      {"dense: 240 new faces of one person", {1, 240, 0.7f}},
      {"loose: one person near the link similarity", {1, 200, 0.95f}},
      {"sparse: 40 people of 5 faces and 100 strangers", {40, 200, 0.7f, 100}},
      {"mixed: people large and small, old leftovers, tracks and strangers",
       {7, 260, 0.8f, 40, 3, 4}},
      {"mixed and loose, with tracks", {3, 200, 0.9f, 20, 5, 3}},
      {"thin: two people whose faces link to a few others each", {2, 300, 1.1f}},
      {"loose look-alikes: labels move for several iterations", {8, 160, 1.0f, 10, 0, 0, 0.6f}},
      {"loose people: a change within a block of visits calls for a visit", {8, 160, 1.0f, 10}, 2},
      {"look-alikes, loose, with old leftovers and tracks", {12, 300, 0.7f, 30, 4, 3, 1.0f}},
  };
  for (const Set& set : sets) {
    SCOPED_TRACE(set.name);
    DrawnSet drawn;
    draw(set.people, set.seed, drawn);
    const std::vector<std::vector<int64_t>> want =
        reference_clusters(drawn.store, drawn.leftovers, drawn.faces, 0.53f);
    ASSERT_FALSE(want.empty());
    for (const size_t budget : {size_t{0}, size_t{5000}, kNeighbourBudget}) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      EXPECT_EQ(cluster_new_people(drawn.store, drawn.leftovers, drawn.faces, 0.53f, {}, budget),
                want);
    }
  }
}

// The first index of a camera folder: thousands of new faces of one person, every pair of them
// linked. The child process clusters them under a limit on its data far below what keeping every
// edge takes, and must find the one person.
constexpr size_t kDenseFaces = 3000;
constexpr uint64_t kDenseAllowance = uint64_t{160} << 20;

uint64_t data_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmData:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
  }
  return 0;
}

TEST(GroupClusterTest, DensePersonClustersWithinAMemoryLimit) {
  if (std::getenv("LUMETRA_DENSE_CLUSTER_CHILD") != nullptr) {
    DrawnSet drawn;
    draw({1, kDenseFaces, 0.7f}, 5, drawn);
    // The scan pool's threads and their stacks exist before the limit is set.
    std::vector<char> warm(1024);
    parallel_each(warm.size(), [&](size_t i) { warm[i] = 1; });
    const rlimit limit{data_bytes() + kDenseAllowance, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &limit), 0);
    const std::vector<std::vector<int64_t>> people =
        cluster_new_people(drawn.store, drawn.leftovers, drawn.faces, 0.53f);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].size(), kDenseFaces);
    return;
  }
  // The sanitizers' shadow memory counts as data, so no limit can be set under them.
  if (kAddressSanitizer || kThreadSanitizer) GTEST_SKIP() << "a data limit needs a plain build";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  Result<CapturedRun> run = run_captured(
      "/usr/bin/env", {"LUMETRA_DENSE_CLUSTER_CHILD=1", self,
                       "--gtest_filter=GroupClusterTest.DensePersonClustersWithinAMemoryLimit"});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->status.success()) << run->out.bytes << run->err.bytes;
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
