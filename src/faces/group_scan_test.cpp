/*
 * Checks the face-store scans on two stores: five rows whose similarities can be worked out by
 * hand, and 500 random rows. The small tests build the first with plane() and pin exact rows,
 * order and outcomes. The random test runs par_score_faces and compares each outcome with
 * reference_outcome, a plain loop over people and references. Each test owns its store, so the
 * calls take no "face lock".
 */
#include "faces/group_scan.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

namespace lumetra::faces::group {
namespace {

using index::EmbeddingStore;
using index::StoreEntry;

// Five faces on a plane; similarities with row 0: 1, 0, 0.945, 0.709, -1.
EmbeddingStore plane() {
  // Each row is about 127 long and scaled by 1/127, so a similarity is close to a cosine: rows 0
  // and 2 give 120 / 127 = 0.945, rows 1 and 2 give 40 / 127 = 0.315.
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
  // One close group row is enough: row 2 passes through row 0 although row 1 gives only 0.315. Row
  // 1 matches itself, since group members are left out only when excluded.
  EXPECT_EQ(par_neighbours(store, candidates, {}, group_b, 0.53f), (std::vector<size_t>{1, 2, 3}));

  const size_t pool[] = {0, 2, 3, 4};
  auto pairs = pairs_above(store, pool, 0, 0.53f);
  ASSERT_EQ(pairs.size(), 2u);
  // Results are positions in `pool`, not store rows: position 1 is row 2.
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
  // Person 9 has no candidates but is still returned, with empty references; the iterator then
  // stands at the end.
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->refs.empty());
  EXPECT_FALSE(second->named);
  EXPECT_FALSE(next_person_references(it, people.cend(), store, {5}));
}

TEST(GroupScanTest, ScoresFacesAgainstPeople) {
  EmbeddingStore store = plane();
  const PersonCandidate people[] = {{{0}, 1, true}, {{1}, 2, false}, {{}, 3, true}};
  // Row 3 appears under two face ids because rejections are keyed by face id: 101 meets both
  // people, 102 only person 2.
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
  // The best score is 0, from person 2, below the suggest threshold of 0.42.
  EXPECT_EQ(out[3].kind, Kind::kNothing);  // too far from everyone

  EXPECT_EQ(par_score_faces(store, faces, {}, rejected, Thresholds{})[0].kind, Kind::kNothing);
}

// The scoring rule, one face and one person at a time with EmbeddingStore::similarity.
FaceOutcome reference_outcome(const EmbeddingStore& store, size_t row,
                              std::span<const PersonCandidate> people,
                              const std::unordered_set<int64_t>& rejected, const Thresholds& t) {
  const PersonCandidate* best = nullptr;
  float best_score = 0.0f;
  float second = index::store::kRemovedScore;
  for (const PersonCandidate& person : people) {
    if (person.refs.empty() || rejected.contains(person.person_id)) continue;
    float score = index::store::kRemovedScore;
    for (size_t ref : person.refs) score = std::max(score, store.similarity(row, ref));
    // Strictly greater, so on equal scores the earlier person stays best and the later one becomes
    // the second, leaving a margin of 0.
    if (!best || score > best_score) {
      // Before the first person `best_score` is only a placeholder 0; counting it as a second
      // would shrink a lone person's margin.
      if (best) second = std::max(second, best_score);
      best = &person;
      best_score = score;
    } else {
      second = std::max(second, score);
    }
  }
  if (!best) return {};
  // The decision comes from decide itself, so this loop recomputes the scores independently but
  // not the threshold rule.
  return decide(FaceScores{true, best->person_id, best_score, second, {}}, best->named, t);
}

TEST(GroupScanTest, TiledScoringMatchesOneFaceAndOnePersonAtATime) {
  // 400 rows of 16 values in -4 to 4 on four scales, so that many scores tie or sit on a
  // threshold; 60 people of 1 to 12 references (more than one tile of references in all).
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> value(-4, 4);
  const float scales[] = {0.1f, 0.11f, 0.125f, 0.09f};
  std::vector<StoreEntry> entries;
  for (int64_t k = 0; k < 500; ++k) {
    std::vector<int8_t> v(16);
    for (int8_t& x : v) x = static_cast<int8_t>(value(rng));
    // The last hundred rows are twice the first hundred: each near its own references.
    if (k >= 400) {
      // Row k shares its scale with row k - 400, as 400 is a multiple of 4.
      v = entries[static_cast<size_t>(k - 400)].vector.values;
      for (int8_t& x : v) x = static_cast<int8_t>(2 * x);
    }
    entries.push_back(StoreEntry{"image", {scales[k % 4], v}, k, k, false});
  }
  EmbeddingStore store;
  store.append(std::move(entries));
  std::vector<PersonCandidate> people;
  for (int64_t p = 0; p < 60; ++p) {
    PersonCandidate c{{}, p + 1, p % 3 != 0};
    // References stay in rows 0 to 99, apart from the scored rows, and wrap: p = 14 gets 98, 99
    // and 0. People can share rows (p = 11 and p = 12 both have 84), which allows exact ties.
    for (int64_t r = 0; r <= p % 12; ++r) c.refs.push_back(static_cast<size_t>((p * 7 + r) % 100));
    if (p == 30) c.refs.clear();
    people.push_back(std::move(c));
  }
  std::vector<FaceToScore> faces;
  std::unordered_map<int64_t, std::unordered_set<int64_t>> rejected;
  for (size_t row = 100; row < 500; ++row) {
    faces.push_back({row, static_cast<int64_t>(row)});
    // Row 105 rejects person 46; row 210 rejects person 31, who has no references anyway.
    if (row % 7 == 0) rejected[static_cast<int64_t>(row)] = {static_cast<int64_t>(row % 60 + 1)};
  }
  const Thresholds t{0.3f, 0.06f, 0.1f, 0.53f};
  const std::vector<FaceOutcome> got = par_score_faces(store, faces, people, rejected, t);
  ASSERT_EQ(got.size(), faces.size());
  // Indexed by the outcome's enum value, so those values must stay within 0 to 2.
  bool kinds[3] = {};
  for (size_t i = 0; i < faces.size(); ++i) {
    auto found = rejected.find(faces[i].face_id);
    const FaceOutcome want = reference_outcome(
        store, faces[i].row, people,
        found == rejected.end() ? std::unordered_set<int64_t>{} : found->second, t);
    kinds[static_cast<int>(want.kind)] = true;
    EXPECT_EQ(got[i].kind, want.kind) << i;
    EXPECT_EQ(got[i].person_id, want.person_id) << i;
    // Compares bits, so even a last-digit rounding difference between the tiled and the single
    // comparison fails.
    EXPECT_EQ(std::bit_cast<uint32_t>(got[i].score), std::bit_cast<uint32_t>(want.score)) << i;
  }
  EXPECT_TRUE(kinds[0] && kinds[1] && kinds[2]) << "the faces should reach every outcome";
}

}  // namespace
}  // namespace lumetra::faces::group
