// The read-only scans of the face store that face grouping runs: neighbours of a growing group,
// similar later rows, each person's reference faces and the scoring of unassigned faces against
// the people. The parallel ones run on the store's scan pool and give their results in input
// order.
//
// Thread contract: the caller holds the read side of "face lock" for the whole call; the store
// is only read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "library/grouping_steps.h"
#include "library/store.h"

namespace lumetra::faces::group {

// Runs body(i) for every i in [0, n) on the scan pool; body must only write its own slot.
template <typename Body>
void parallel_each(size_t n, Body body) {
  index::store::scan_arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i < r.end(); ++i) body(i);
    });
  });
}

// Candidate faces of a person: (row, key), the key ranking them (higher first).
using Candidates = std::vector<std::pair<size_t, float>>;

// A known person as the scoring sees it.
struct PersonCandidate {
  std::vector<size_t> refs;  // the reference rows: EmbeddingStore::pick_references of its faces
  int64_t person_id = 0;
  bool named = false;  // the person has a name

  bool operator==(const PersonCandidate&) const = default;
};

// Steps `it` through a map of person id → candidates; returns the next person's references, or
// nothing at the end.
std::optional<PersonCandidate> next_person_references(
    std::map<int64_t, Candidates>::const_iterator& it,
    std::map<int64_t, Candidates>::const_iterator end, const index::EmbeddingStore& store,
    const std::unordered_set<int64_t>& named_people);

// The candidates, in their order, that are not excluded and whose similarity to at least one
// row of `group` reaches `threshold`.
std::vector<size_t> par_neighbours(const index::EmbeddingStore& store,
                                   std::span<const size_t> candidates,
                                   const std::unordered_set<size_t>& excluded,
                                   std::span<const size_t> group, float threshold);

// For every position j after `i` in `rows`, (j, similarity of rows[i] and rows[j]) when it
// reaches `threshold`, in increasing j.
std::vector<std::pair<size_t, float>> pairs_above(const index::EmbeddingStore& store,
                                                  std::span<const size_t> rows, size_t i,
                                                  float threshold);

// For each candidate, in order, whether its similarity to at least one row of `group`, the
// candidate's scale first, reaches `threshold`: par_neighbours's test, compared in cache-sized
// tiles on the scan pool with the exact integer kernel, so each similarity has
// EmbeddingStore::similarity's bits.
std::vector<char> par_linked(const index::EmbeddingStore& store, std::span<const size_t> candidates,
                             std::span<const size_t> group, float threshold);

// A neighbour of a position of a pool of store rows: the other position and the similarity of the
// two rows, the lower row's scale first.
// Trivial, so that a buffer of them is not written before it is used.
struct Neighbour {
  uint32_t position;
  float weight;

  bool operator==(const Neighbour&) const = default;
};

// The neighbour lists of a set of positions, list k in its own region of one buffer. Kept from
// one set to the next, so that scanning set after set reuses the same memory; only the part the
// lists fill is ever touched.
struct NeighbourLists {
  std::unique_ptr<Neighbour[]> entries;
  size_t capacity = 0;
  std::vector<size_t> counts;  // list k: `counts[k]` entries from k × width
  size_t width = 0;

  size_t size() const { return counts.size(); }
  std::span<const Neighbour> operator[](size_t k) const {
    return {entries.get() + k * width, counts[k]};
  }
};

// Fills `out` with the neighbours of each of `positions` (into `pool`, store rows in ascending
// order): every other position of the pool whose similarity to it, the lower row's scale first,
// reaches `threshold`, in ascending position. Holds positions.size() × pool.size() entries.
// Compared in cache-sized tiles on the scan pool, spread over the rows and, for a few rows, over
// the columns too; every dot product is exact, so the weights are EmbeddingStore::similarity's
// bits.
void par_pool_neighbours(const index::EmbeddingStore& store, std::span<const size_t> pool,
                         std::span<const uint32_t> positions, float threshold, NeighbourLists& out);

// Every position's later neighbours in `pool` (store rows in ascending order): the positions
// after it whose similarity to it, its own scale first, reaches `threshold`, in ascending
// position, with par_pool_neighbours's weights; each pair is compared once. Nothing once the
// lists would hold more than `max_entries` entries: the scan then stops early, having held about
// that many.
std::optional<std::vector<std::vector<Neighbour>>> par_later_neighbours(
    const index::EmbeddingStore& store, std::span<const size_t> pool, float threshold,
    size_t max_entries);

struct FaceToScore {
  size_t row = 0;
  int64_t face_id = 0;
};

// The similarities grouping decides by, one block for every scan.
struct Thresholds {
  float assign = 0.55f;   // a face is put on the best person from here ...
  float margin = 0.06f;   // ... when that person leads the second by this much
  float suggest = 0.42f;  // a named best person is suggested from here
  float link = 0.53f;     // faces that match nobody are linked into new people from here
};

struct FaceOutcome {
  using Kind = index::people::Decision;
  Kind kind = Kind::kNothing;
  float score = 0.0f;     // the best person's score (assign, suggest)
  int64_t person_id = 0;  // the best person (assign, suggest)
};

// What scoring found for one face over a set of people, walked in ascending person id: the best
// person (the first at the highest score) and the highest score of the others, with one person
// who has it. Scores are never NaN, so the result does not depend on how the set is split.
struct FaceScores {
  bool has_best = false;
  int64_t best = 0;
  float best_score = 0.0f;
  float second = index::store::kRemovedScore;
  std::optional<int64_t> second_by;

  bool operator==(const FaceScores&) const = default;
};

// The scores over two disjoint sets of people, from each set's scores.
FaceScores merge_scores(const FaceScores& a, const FaceScores& b);

// The outcome of a face's scores; `named` says whether the best person has a name.
FaceOutcome decide(const FaceScores& scores, bool named, const Thresholds& thresholds);

// The scores of each face over `people` (ascending person id), skipping a person without
// references and, for face i, the people in rejected[i] (null for none). Faces are compared in
// blocks against a few people's references at a time on the scan pool, so the references stay
// in cache while a block passes over them.
std::vector<FaceScores> par_face_scores(
    const index::EmbeddingStore& store, std::span<const size_t> face_rows,
    std::span<const PersonCandidate> people,
    std::span<const std::unordered_set<int64_t>* const> rejected);

// The outcome of each face's scores over `people`, in order.
std::vector<FaceOutcome> decide_all(std::span<const FaceScores> scores,
                                    std::span<const PersonCandidate> people,
                                    const Thresholds& thresholds);

// Each face's set of rejected people in `rejected` (by face id), null for none, in face order.
std::vector<const std::unordered_set<int64_t>*> rejections_of(
    std::span<const FaceToScore> faces,
    const std::unordered_map<int64_t, std::unordered_set<int64_t>>& rejected);

// One outcome per face, in face order. A person is skipped for a face it was rejected for and
// when it has no references; a person's score is its best similarity to the face. Assign when
// best ≥ assign and best − second ≥ margin; else suggest when the best person is named and
// best ≥ suggest; else nothing. On equal scores the earlier person stays the best.
std::vector<FaceOutcome> par_score_faces(
    const index::EmbeddingStore& store, std::span<const FaceToScore> faces,
    std::span<const PersonCandidate> people,
    const std::unordered_map<int64_t, std::unordered_set<int64_t>>& rejected,
    const Thresholds& thresholds);

}  // namespace lumetra::faces::group
