#include "faces/group_scan.h"

#include <gtest/gtest.h>

namespace lumetra::faces::group {
namespace {

using index::EmbeddingStore;
using index::StoreEntry;

// Five faces on a plane; similarities with row 0: 1, 0, 0.945, 0.709, -1.
EmbeddingStore plane() {
  const std::vector<std::vector<int8_t>> rows = {
      {127, 0}, {0, 127}, {120, 40}, {90, 90}, {-127, 0}};
  std::vector<StoreEntry> entries;
  for (size_t i = 0; i < rows.size(); ++i) {
    entries.push_back(StoreEntry{"image", {1.0f / 127, rows[i]}, int64_t(i), int64_t(i), false});
  }
  EmbeddingStore store;
  store.append(std::move(entries));
  return store;
}

TEST(GroupScanTest, NeighboursAndLaterPairsKeepInputOrder) {
  EmbeddingStore store = plane();
  const size_t candidates[] = {1, 2, 3, 4};
  const size_t group_a[] = {0};
  EXPECT_EQ(par_neighbours(store, candidates, {2}, group_a, 0.53f), std::vector<size_t>{3});
  const size_t group_b[] = {1, 0};
  EXPECT_EQ(par_neighbours(store, candidates, {}, group_b, 0.53f), (std::vector<size_t>{1, 2, 3}));

  const size_t pool[] = {0, 2, 3, 4};
  auto pairs = pairs_above(store, pool, 0, 0.53f);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, 1u);
  EXPECT_NEAR(pairs[0].second, 0.945f, 1e-3f);
  EXPECT_EQ(pairs[1].first, 2u);
  EXPECT_TRUE(pairs_above(store, pool, 3, 0.0f).empty());
}

TEST(GroupScanTest, PersonReferencesComeOnePersonAtATime) {
  EmbeddingStore store = plane();
  const std::map<int64_t, Candidates> people = {{5, {{2, 0.5f}, {0, 1.0f}, {1, 0.2f}}}, {9, {}}};
  auto it = people.cbegin();
  auto first = next_person_references(it, people.cend(), store, {5});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->person_id, 5);
  EXPECT_EQ(first->refs, (std::vector<size_t>{0, 1}));  // row 2 is too close to row 0
  EXPECT_TRUE(first->named);
  auto second = next_person_references(it, people.cend(), store, {5});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->refs.empty());
  EXPECT_FALSE(second->named);
  EXPECT_FALSE(next_person_references(it, people.cend(), store, {5}));
}

TEST(GroupScanTest, ScoresFacesAgainstPeople) {
  EmbeddingStore store = plane();
  const PersonCandidate people[] = {{{0}, 1, true}, {{1}, 2, false}, {{}, 3, true}};
  const FaceToScore faces[] = {{2, 100}, {3, 101}, {3, 102}, {4, 103}};
  const std::unordered_map<int64_t, std::unordered_set<int64_t>> rejected = {{102, {1}}};
  std::vector<FaceOutcome> out = par_score_faces(store, faces, people, rejected, Thresholds{});
  ASSERT_EQ(out.size(), 4u);
  using Kind = FaceOutcome::Kind;
  EXPECT_EQ(out[0].kind, Kind::kAssign);  // clear winner
  EXPECT_EQ(out[0].person_id, 1);
  EXPECT_EQ(out[1].kind, Kind::kSuggest);  // a tie: the earlier, named person is suggested
  EXPECT_EQ(out[1].person_id, 1);
  EXPECT_NEAR(out[1].score, 0.709f, 1e-3f);
  EXPECT_EQ(out[2].kind, Kind::kAssign);  // rejected for person 1: person 2 alone
  EXPECT_EQ(out[2].person_id, 2);
  EXPECT_EQ(out[3].kind, Kind::kNothing);  // too far from everyone

  EXPECT_EQ(par_score_faces(store, faces, {}, rejected, Thresholds{})[0].kind, Kind::kNothing);
}

}  // namespace
}  // namespace lumetra::faces::group
