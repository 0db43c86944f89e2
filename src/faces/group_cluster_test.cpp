#include "faces/group_cluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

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
