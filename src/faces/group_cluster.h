// Clustering the faces that no known person took into new unnamed people, the step of a grouping
// run after assign_known_people: a bounded expansion from the new faces, a weighted label
// propagation over the graph of similar faces, trimming of the members that do not fit, and the
// rules that keep the frames of one video track together.
//
// Thread contract: every function here runs under the read side of "face lock", which the caller
// holds for the whole call; the store is only read. The parallel scans run on the store's scan
// pool, and no result depends on how that pool schedules them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/store.h"

namespace lumetra::faces::group {

// What clustering needs of a face with a store row.
struct ClusterFace {
  bool grouped = false;             // a run has handled it: it can join a person, not start one
  std::optional<int64_t> track_id;  // the video track; none for photos
};

// Store row → its face, for every face of the run that has a row.
using ClusterFaces = std::unordered_map<size_t, ClusterFace>;

// The similarity below which nothing is linked, minus this, is the mean similarity a member must
// keep to the rest of its cluster.
inline constexpr float kTrimMargin = 0.08f;
inline constexpr size_t kExpansionPasses = 3;
inline constexpr size_t kLabelIterations = 30;
// A new person needs this many members and this many distinct appearances (a track counts once).
inline constexpr size_t kMinClusterSize = 3;

// Neighbour entries label propagation holds at most (8 bytes each, 128 MiB): the whole graph
// when it fits; otherwise half for the positions' neighbours computed together and half for
// the short lists it keeps between iterations.
inline constexpr size_t kNeighbourBudget = size_t{1} << 24;

// The new-person clusters from `leftover_rows` (store rows of the faces on no person, in ascending
// face id order): each a list of face ids, ascending by row, in the order of their first row. Only
// leftovers with `grouped` false can start a cluster; the others can join one when the expansion
// (at most kExpansionPasses breadth-first passes at `link` similarity) reaches them. A cluster is
// kept when it has kMinClusterSize members after trimming (each member's mean similarity to the
// rest must reach link − kTrimMargin) and as many distinct appearances; it then takes every
// leftover of its members' tracks. A face joins at most one cluster, the earlier one; a cluster
// whose faces were all taken is still listed, empty. Faces missing from `faces` count as grouped
// and trackless. `step_done`, when set, is called with "expansion", "label
// propagation" and "trimming" (which takes in the appearances and track mates) as each step ends,
// for timing. `budget` is propagate_labels's; the clusters do not depend on it.
using StepDone = std::function<void(std::string_view step)>;
std::vector<std::vector<int64_t>> cluster_new_people(const index::EmbeddingStore& store,
                                                     std::span<const size_t> leftover_rows,
                                                     const ClusterFaces& faces, float link,
                                                     const StepDone& step_done = {},
                                                     size_t budget = kNeighbourBudget);

// The rows label propagation runs on: the seeds, then the others reached from them in at most
// kExpansionPasses breadth-first passes (an other joins when its similarity to a row of the
// previous pass's finds, the seeds first, reaches `link`, the other's scale taken first), sorted
// by row. Holds nothing per pair.
std::vector<size_t> expand_pool(const index::EmbeddingStore& store, std::span<const size_t> seeds,
                                std::span<const size_t> others, float link);

// One label per position of `pool` (store rows, ascending): a weighted label propagation over
// the graph whose edges are the pairs of positions with a similarity, the lower row's scale
// first, of at least `link`, that similarity being the weight. Labels start as the positions;
// then, at most kLabelIterations times, each position in ascending order takes the label its
// neighbours carry with the largest total weight (summed in double in ascending neighbour order;
// the smallest label on equal totals), in place, until an iteration changes nothing. A position
// is passed over when the changes of its neighbours since its last visit cannot have moved its
// winner. The labels do not depend on `budget`, which bounds the neighbour entries held at once:
// when the graph does not fit, the neighbours of a position are computed again when it is
// visited.
std::vector<size_t> propagate_labels(const index::EmbeddingStore& store,
                                     std::span<const size_t> pool, float link,
                                     size_t budget = kNeighbourBudget);

// The alive member with the lowest mean similarity to the other alive members:
// (vectors[m] · sum − norms[m]) ÷ others, where `sum` is the sum of the alive members' vectors and
// `others` their count minus one (at least 1). Ties go to the lower position; `found` is false
// when no member is alive.
struct MinMean {
  bool found = false;
  size_t position = 0;
  float value = 0.0f;
};
MinMean par_min_mean_similarity(std::span<const char> alive,
                                const std::vector<std::vector<float>>& vectors,
                                std::span<const float> sum, std::span<const float> norms,
                                size_t others);

// Steps `it` over clusters of store rows (ascending rows each) and returns the next one that
// survives trimming, with its alive members in their order; nothing at the end. A cluster with
// fewer than kMinClusterSize rows or without a row of `seeds` is passed over.
std::optional<std::vector<size_t>> next_refined_cluster(
    std::vector<std::vector<size_t>>::const_iterator& it,
    std::vector<std::vector<size_t>>::const_iterator end, const index::EmbeddingStore& store,
    const std::unordered_set<size_t>& seeds, float min_mean);

// Steps `pos` over `leftover_rows` and returns the next row that is not in `members` and whose
// track is one of `tracks`; nothing at the end.
std::optional<size_t> next_track_mate(std::span<const size_t> leftover_rows, size_t& pos,
                                      const std::unordered_set<size_t>& members,
                                      const std::unordered_set<int64_t>& tracks,
                                      const ClusterFaces& faces);

}  // namespace lumetra::faces::group
