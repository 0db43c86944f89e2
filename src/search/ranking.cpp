#include "search/ranking.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "base/siphash.h"

namespace lumetra::search {

namespace {

bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// Below this many values a selection in place is quicker than the two counting passes.
constexpr size_t kCountingFrom = 16384;
// From this many values (or rows) the passes below share the scan pool, in pieces of kGrain;
// counting only from kCountInParallelFrom, as each thread's counts must be added up after.
constexpr size_t kParallelFrom = 65536;
constexpr size_t kCountInParallelFrom = size_t{1} << 19;
constexpr size_t kGrain = 32768;
constexpr size_t kBuckets = size_t{1} << 16;
constexpr uint32_t kNotCounted = UINT32_MAX;

// The total-order key as an unsigned number, so that counting buckets run in ascending order.
uint32_t ascending_key(float f) { return static_cast<uint32_t>(total_order_key(f)) ^ 0x8000'0000u; }

float from_ascending_key(uint32_t key) {
  const auto bits = static_cast<int32_t>(key ^ 0x8000'0000u);
  // total_order_key flips the magnitude bits of negative values; flipping again undoes it.
  return std::bit_cast<float>(bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1));
}

// Runs body(begin, end) on each piece [k × kGrain, (k + 1) × kGrain) of [0, n): one after the
// other for small n, else on the scan pool.
template <typename Body>
void for_pieces(size_t n, const Body& body, size_t parallel_from = kParallelFrom) {
  const size_t pieces = (n + kGrain - 1) / kGrain;
  auto run = [&](size_t piece) { body(piece * kGrain, std::min(n, (piece + 1) * kGrain)); };
  if (n < parallel_from) {
    for (size_t piece = 0; piece < pieces; ++piece) run(piece);
    return;
  }
  index::store::scan_arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, pieces, 1),
                      [&](const tbb::blocked_range<size_t>& r) {
                        for (size_t piece = r.begin(); piece < r.end(); ++piece) run(piece);
                      });
  });
}

// How many values fall in each of the 2^16 buckets `bucket_of` puts them in (kNotCounted for a
// value it leaves out). Counts are exact whatever the pieces, so the result is the same.
template <typename BucketOf>
std::vector<uint32_t> count_buckets(std::span<const float> values, const BucketOf& bucket_of) {
  const auto count = [&](size_t begin, size_t end, std::vector<uint32_t>& counts) {
    for (size_t i = begin; i < end; ++i) {
      const uint32_t bucket = bucket_of(values[i]);
      if (bucket != kNotCounted) ++counts[bucket];
    }
  };
  if (values.size() < kCountInParallelFrom) {
    // One thread: straight into the result, without a table of its own to add up after.
    std::vector<uint32_t> counts(kBuckets, 0);
    count(0, values.size(), counts);
    return counts;
  }
  tbb::enumerable_thread_specific<std::vector<uint32_t>> local(
      [] { return std::vector<uint32_t>(kBuckets, 0); });
  for_pieces(
      values.size(), [&](size_t begin, size_t end) { count(begin, end, local.local()); },
      kCountInParallelFrom);
  std::vector<uint32_t> total(kBuckets, 0);
  for (const std::vector<uint32_t>& counts : local) {
    for (size_t b = 0; b < kBuckets; ++b) total[b] += counts[b];
  }
  return total;
}

// The bucket holding the element of rank `rank` (counted from 0) in ascending order; `rank` then
// counts within that bucket.
uint32_t bucket_of_rank(std::span<const uint32_t> counts, size_t& rank) {
  uint32_t bucket = 0;
  while (rank >= counts[bucket]) rank -= counts[bucket++];
  return bucket;
}

// The element ⌊n/2⌋ of the ascending total order: by selection in place for few values, else by
// counting the keys' high 16 bits and then, within the bucket that holds it, their low 16 bits
// (two reads of the values instead of nth_element's many). Both give the same element: the key
// is one-to-one with the value's bits. `values` must not be empty.
float upper_median(std::span<float> values) {
  size_t rank = values.size() / 2;
  if (values.size() < kCountingFrom) {
    auto middle = values.begin() + static_cast<ptrdiff_t>(rank);
    std::nth_element(values.begin(), middle, values.end(), total_less);
    return *middle;
  }
  const uint32_t high =
      bucket_of_rank(count_buckets(values, [](float v) { return ascending_key(v) >> 16; }), rank);
  const uint32_t low =
      bucket_of_rank(count_buckets(values,
                                   [high](float v) {
                                     const uint32_t key = ascending_key(v);
                                     return (key >> 16) == high ? key & 0xffffu : kNotCounted;
                                   }),
                     rank);
  return from_ascending_key((high << 16) | low);
}

bool admitted(AllowedFiles allowed, int64_t file_id) {
  return allowed == nullptr || allowed->contains(file_id);
}

// The best entry of each file, first-seen order; a later entry replaces only with a strictly
// higher score.
class BestPerFile {
 public:
  void offer(int64_t file_id, int64_t entry_id, float score) {
    auto [it, inserted] = slot_.try_emplace(file_id, hits_.size());
    if (inserted) {
      hits_.push_back({file_id, entry_id, score});
    } else if (score > hits_[it->second].score) {
      hits_[it->second] = {file_id, entry_id, score};
    }
  }
  // Offers another's hits in their order: after offering the pieces of a scan in scan order, the
  // same hits in the same order as one pass over the whole scan.
  void offer_all(const BestPerFile& later) {
    for (const ScoredHit& hit : later.hits_) offer(hit.file_id, hit.entry_id, hit.score);
  }
  std::vector<ScoredHit> take() { return std::move(hits_); }

 private:
  std::unordered_map<int64_t, size_t> slot_;
  std::vector<ScoredHit> hits_;
};

// The raw scan over the query's first dim() values only: they alone set the query's scale.
std::vector<float> raw_scores(std::span<const float> query, const index::EmbeddingStore& store) {
  return store.score_all(query.first(std::min(query.size(), store.dim())));
}

ScoreStats stats_of(const index::EmbeddingStore& store, std::span<const float> raw, bool text,
                    const ScoreStats& prior) {
  GroupScores group = group_scores(store, raw, text);
  return robust_stats(group.scores, group.files, prior);
}

}  // namespace

GroupScores group_scores(const index::EmbeddingStore& store, std::span<const float> raw,
                         bool text) {
  auto in_group = [&](size_t row) { return store.live(row) && store.text(row) == text; };
  // What each piece of rows holds of the group: how many scores, and its runs of equal owners
  // with the first and last owner, so that runs that go on across pieces count once.
  struct Piece {
    size_t scores = 0;
    size_t runs = 0;
    int64_t first_owner = 0;
    int64_t last_owner = 0;
  };
  std::vector<Piece> pieces((store.rows() + kGrain - 1) / kGrain);
  for_pieces(store.rows(), [&](size_t begin, size_t end) {
    Piece& piece = pieces[begin / kGrain];
    for (size_t row = begin; row < end; ++row) {
      if (!in_group(row)) continue;
      const int64_t owner = store.file_id(row);
      if (piece.scores == 0) piece.first_owner = owner;
      if (piece.scores == 0 || owner != piece.last_owner) ++piece.runs;
      piece.last_owner = owner;
      ++piece.scores;
    }
  });
  GroupScores group;
  std::vector<size_t> offsets(pieces.size());
  size_t total = 0;
  std::optional<int64_t> last_owner;
  for (size_t k = 0; k < pieces.size(); ++k) {
    offsets[k] = total;
    total += pieces[k].scores;
    if (pieces[k].scores == 0) continue;
    group.files += pieces[k].runs - (last_owner == pieces[k].first_owner ? 1 : 0);
    last_owner = pieces[k].last_owner;
  }
  group.scores.resize(total);
  for_pieces(store.rows(), [&](size_t begin, size_t end) {
    float* out = group.scores.data() + offsets[begin / kGrain];
    for (size_t row = begin; row < end; ++row) {
      if (in_group(row)) *out++ = raw[row];
    }
  });
  return group;
}

ScoreStats robust_stats(std::span<float> scores, size_t files, const ScoreStats& prior) {
  if (scores.empty()) return prior;
  const float median = upper_median(scores);
  for_pieces(scores.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) scores[i] = std::fabs(scores[i] - median);
  });
  const float mad = upper_median(scores);
  const float n = static_cast<float>(files);
  const float w = n / (n + 20.0f);
  constexpr float kSpreadFloor = 0.005f;
  ScoreStats stats;
  stats.centre = w * median + (1.0f - w) * prior.centre;
  stats.spread = std::max(w * (1.4826f * mad) + (1.0f - w) * prior.spread, kSpreadFloor);
  stats.anchor = prior.anchor;
  return stats;
}

float robust_score(float raw, const ScoreStats& stats) {
  const float z = (raw - stats.centre) / stats.spread;
  if (raw < stats.anchor) return z;
  return std::max(z, raw - stats.anchor + kAnchorScore);
}

std::vector<ScoredHit> rank_text_vector(std::span<const float> query,
                                        const index::EmbeddingStore& store, AllowedFiles allowed) {
  const std::vector<float> raw = raw_scores(query, store);
  const ScoreStats visual = stats_of(store, raw, false, kTextVisualPrior);
  const ScoreStats document = stats_of(store, raw, true, kTextDocumentPrior);
  // Each piece of rows keeps its own best entries; merged in row order they are one pass's.
  std::vector<BestPerFile> best_of_piece((store.rows() + kGrain - 1) / kGrain);
  for_pieces(store.rows(), [&](size_t begin, size_t end) {
    BestPerFile& best = best_of_piece[begin / kGrain];
    for (size_t row = begin; row < end; ++row) {
      if (!store.live(row) || !admitted(allowed, store.file_id(row))) continue;
      const float score = robust_score(raw[row], store.text(row) ? document : visual);
      if (score < kAnchorScore) continue;
      best.offer(store.file_id(row), store.id(row), score);
    }
  });
  BestPerFile best;
  for (const BestPerFile& piece : best_of_piece) best.offer_all(piece);
  std::vector<ScoredHit> hits = best.take();
  if (hits.empty()) return hits;
  float top = hits.front().score;
  for (const ScoredHit& hit : hits) top = std::max(top, hit.score);
  const float cut = std::max(0.5f * top, kAnchorScore);
  std::erase_if(hits, [&](const ScoredHit& hit) { return hit.score < cut; });
  sort_hits_desc(hits);
  return hits;
}

std::vector<ScoredHit> rank_by_vector(std::span<const float> query,
                                      const index::EmbeddingStore& store, bool group,
                                      std::optional<int64_t> excluded, AllowedFiles allowed) {
  const std::vector<float> raw = raw_scores(query, store);
  const ScoreStats stats = stats_of(store, raw, group, kVectorPrior);
  BestPerFile best;
  for (size_t row = 0; row < store.rows(); ++row) {
    const int64_t file = store.file_id(row);
    if (!store.live(row) || file == excluded || !admitted(allowed, file) ||
        store.text(row) != group) {
      continue;
    }
    const float score = robust_score(raw[row], stats);
    if (score < kVectorThreshold) continue;
    best.offer(file, store.id(row), score);
  }
  std::vector<ScoredHit> hits = best.take();
  sort_hits_desc(hits);
  return hits;
}

void sort_hits_desc(std::vector<ScoredHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const ScoredHit& a, const ScoredHit& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
}

SeededIdHash::SeededIdHash() {
  std::random_device seed;
  k0_ = (static_cast<uint64_t>(seed()) << 32) ^ seed();
  k1_ = (static_cast<uint64_t>(seed()) << 32) ^ seed();
}

size_t SeededIdHash::operator()(int64_t id) const {
  SipHasher hasher(1, 3, k0_, k1_);
  hasher.write_u64(static_cast<uint64_t>(id));
  return static_cast<size_t>(hasher.finish());
}

void merge_vector_hits(HitTables& tables, std::span<const ScoredHit> hits) {
  for (const ScoredHit& hit : hits) {
    tables.scores.insert_or_assign(hit.file_id, hit.score);
    tables.entries.insert_or_assign(hit.file_id, hit.entry_id);
  }
}

}  // namespace lumetra::search
