// The similar mode of the duplicate finder: groups of near-identical photos (burst shots) found
// from the visual vectors indexing stored, reading no file. Every two photos of a group are at
// least kSimilarPairMin similar; groups grow greedily from the most similar pairs down (complete
// linkage), and a group whose photos are all one size and nearly equal is flagged as copies.
//
// A scan keeps what it found in the library (db_similar.h): the photos it compared, each under a
// key of its vector, and their near pairs. The next scan compares only the photos that are new or
// whose vector changed, with every other photo, and takes the other pairs from what was kept;
// its groups are those of a scan comparing every pair. The groups of the last scan stay in memory
// too: a scan with nothing changed since only looks their files up again.
//
// Thread contract: find_similar may run on any thread; calls made at once run one after the other
// (a mutex of its own, held for the whole scan and taken before any other lock). It holds the read
// side of "vector lock" only while it copies the candidates' vectors out of the chunk store, so
// indexing and searches wait for that copy alone; the copies are compared once the lock is
// released, on the store's scan pool. "index lock" is taken to read and write what is kept and
// per group for its lookup, never while "vector lock" is held. The other functions are pure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "library/duplicates.h"
#include "library/store.h"

namespace lumetra::index {

class SearchIndex;

namespace duplicates {

// A pair enters the pair table, and two photos can share a group, only at this similarity or
// above.
inline constexpr float kSimilarPairMin = 0.97f;
// A group whose cohesion reaches this and whose files all have one size is flagged `copies`.
inline constexpr float kNearCopyMin = 0.995f;

// The photos taking part, copied out of the chunk store: candidate k is file file_ids[k], whose
// single visual entry has the dim values values[k × dim ...] and the scale scales[k].
struct Candidates {
  std::vector<int64_t> file_ids;
  std::vector<int8_t> values;
  std::vector<float> scales;
  size_t dim = 0;

  size_t size() const { return file_ids.size(); }
  std::span<const int8_t> row(size_t k) const { return {values.data() + k * dim, dim}; }
};

// Two candidates i < j and their similarity (store::similarity of i's row, then j's).
struct SimilarPair {
  uint32_t i = 0;
  uint32_t j = 0;
  float similarity = 0.0f;

  bool operator==(const SimilarPair&) const = default;
};

// A group in the making: its members (two or more candidates) and its cohesion, the lowest
// similarity between any two of them.
struct Cluster {
  std::vector<uint32_t> members;
  float cohesion = 1.0f;

  bool operator==(const Cluster&) const = default;
};

// How one scan runs.
struct SimilarScan {
  // Two photos can share a group only at this similarity or above.
  float threshold = kSimilarPairMin;
  // Called with the pairs compared so far and the pairs this scan compares: once before the
  // pair search and after each part of it, from the scan pool's threads, one call at a time.
  std::function<void(uint64_t done, uint64_t total)> progress;
  // Read while the scan runs; once it is true the scan stops.
  const std::atomic<bool>* cancel = nullptr;
  // When set, the steps of clustering the pairs are added to it (PairWork).
  uint64_t* steps = nullptr;
};

// The similar-mode groups, stably sorted by `reclaimable`, largest first. A file whose row is gone
// by the time its group is looked up, or is one FileRecord::from_row refuses, is left out (its
// group too, when fewer than two files remain). Keeps what it compared for the next scan; not
// being able to write it is not an error (the next scan compares those pairs again). Errors:
// AppError::ScanCanceled when `cancel` stopped the scan (the parts of the pair search finished
// are kept, so the next scan does not compare them again); AppError::Database reading what is
// kept or in a lookup (after the damage rule; no partial list then).
Result<std::vector<DuplicateGroup>> find_similar(SearchIndex& index, const SimilarScan& how = {});

// The key a kept photo is known by: a hash of its vector's values and scale. A photo whose key
// is unchanged has the similarities it had with every other unchanged photo.
uint64_t vector_key(std::span<const int8_t> values, float scale);

// The walk over the chunk store's rows: each live image row that is not document text is
// collected under its file, then the files with exactly one such row are copied out, numbered in
// row order. The caller holds the read side of "vector lock".
Candidates copy_candidates(const EmbeddingStore& store);

// Of the collected (file id, row) entries, in their order, those of files that occur exactly
// once.
std::vector<std::pair<int64_t, size_t>> single_entry_images(
    std::span<const std::pair<int64_t, size_t>> collected);

// Every pair i < j whose similarity reaches `threshold` (a NaN never does), gathered in the order
// of i, and for one i in the order of j. Compared in cache-sized tiles on the scan pool.
std::vector<SimilarPair> similar_pairs(const Candidates& candidates, float threshold);

// How a clustering runs: the flag that stops it (read at least every kStepsBetweenChecks steps,
// so that it ends soon after the flag is raised) and, when set, a count every step is added to (a
// step is one pair looked at: read, moved or looked up as the cross pair of a merge).
inline constexpr uint64_t kStepsBetweenChecks = uint64_t{1} << 16;
struct PairWork {
  const std::atomic<bool>* cancel = nullptr;
  uint64_t* steps = nullptr;
};

// Complete linkage over `pairs`, which are sorted by similarity, highest first, no pair given
// twice: a pair merges the groups of its two candidates only when every cross pair of the two is
// among `pairs`. Returns the groups formed, in ascending order of their root candidate; a
// candidate that never merged is in none. Nothing when `work.cancel` stopped it.
std::optional<std::vector<Cluster>> cluster_pairs(size_t candidates,
                                                  std::span<const SimilarPair> pairs,
                                                  const PairWork& work);
std::vector<Cluster> cluster_pairs(size_t candidates, std::span<const SimilarPair> pairs);

// The clusters cluster_pairs gives for `pairs` once sorted by sort_pairs_desc, from the pairs in
// any order (no pair given twice). Nothing when `work.cancel` stopped it.
std::optional<std::vector<Cluster>> cluster_similar(size_t candidates,
                                                    std::vector<SimilarPair> pairs,
                                                    const PairWork& work);

// Sorts pairs by similarity, highest first, in the total order of single-precision numbers, and
// equal ones by i, then j: the order a stable sort gives pairs gathered as similar_pairs does.
void sort_pairs_desc(std::vector<SimilarPair>& pairs);

}  // namespace duplicates

}  // namespace lumetra::index
