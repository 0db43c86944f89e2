#include "library/similar_images.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/siphash.h"
#include "library/db_similar.h"
#include "library/search_index.h"

namespace lumetra::index::duplicates {
namespace {

// A task compares up to kRowBlock rows with every earlier row, a tile of kColumnTile rows at a
// time: the block's rows stay in the first-level cache and the tile (64 KiB of 256-value rows) in
// the second while the block passes over it. A scan of few new photos takes fewer rows a task,
// so that every worker has some: at least kBlocksPerWorker blocks each while rows allow.
constexpr size_t kRowBlock = 32;
constexpr size_t kBlocksPerWorker = 4;
constexpr size_t kColumnTile = 256;

uint64_t pair_key(uint32_t a, uint32_t b) {
  return (uint64_t{std::min(a, b)} << 32) | std::max(a, b);
}

// The pairs a scan compares, over the candidates in `order`: each row from position `first_fresh`
// on with every row before it. With the unchanged photos first and the new or changed ones after
// them (ascending), that is every pair with a new photo in it, each once; with every photo new
// and in its own place, every pair. A pair is (lower candidate, higher candidate), its similarity
// taken in that order, as a scan of every pair takes it. Rows are compared with earlier rows so
// that the blocks finished, taken in order, hold every pair among their photos and the
// unchanged ones: what a cancelled search keeps.
struct PairSearch {
  const Candidates& c;
  std::span<const uint32_t> order;
  size_t first_fresh = 0;
  float threshold = 0.0f;
  const SimilarScan* how = nullptr;
  size_t block_rows = kRowBlock;
  store::ScanKernel kernel = store::best_scan_kernel();

  PairSearch(const Candidates& candidates, std::span<const uint32_t> ordered, size_t fresh_from,
             float keep_from, const SimilarScan* scan)
      : c(candidates), order(ordered), first_fresh(fresh_from), threshold(keep_from), how(scan) {
    const size_t fresh = order.size() - first_fresh;
    const size_t workers = static_cast<size_t>(store::scan_arena().max_concurrency());
    block_rows = std::clamp<size_t>(fresh / (kBlocksPerWorker * workers), 1, kRowBlock);
  }

  size_t blocks() const { return (order.size() - first_fresh + block_rows - 1) / block_rows; }
  size_t block_begin(size_t b) const { return first_fresh + b * block_rows; }
  size_t block_end(size_t b) const { return std::min(block_begin(b) + block_rows, order.size()); }

  // The pairs block b compares.
  uint64_t block_size(size_t b) const {
    uint64_t total = 0;
    for (size_t a = block_begin(b); a < block_end(b); ++a) total += a;
    return total;
  }

  bool cancelled() const {
    return how != nullptr && how->cancel != nullptr && how->cancel->load(std::memory_order_relaxed);
  }

  // The pairs of block b at or above the threshold; nothing when the search was cancelled before
  // the block ended.
  std::optional<std::vector<SimilarPair>> block_pairs(size_t b) const {
    const size_t a0 = block_begin(b);
    const size_t a1 = block_end(b);
    std::vector<SimilarPair> out;
    for (size_t p0 = 0; p0 + 1 < a1; p0 += kColumnTile) {
      if (cancelled()) return std::nullopt;
      for (size_t a = a0; a < a1; ++a) {
        const uint32_t i = order[a];
        const int8_t* row = c.row(i).data();
        const size_t p1 = std::min(p0 + kColumnTile, a);
        size_t p = p0;
        int32_t dots[4];
        for (; p + 4 <= p1; p += 4) {
          const int8_t* rows[4] = {c.row(order[p]).data(), c.row(order[p + 1]).data(),
                                   c.row(order[p + 2]).data(), c.row(order[p + 3]).data()};
          store::dot_int8_x4(row, rows, c.dim, dots, kernel);
          for (size_t k = 0; k < 4; ++k) keep(out, i, order[p + k], dots[k]);
        }
        for (; p < p1; ++p) {
          keep(out, i, order[p], store::dot_int8(row, c.row(order[p]).data(), c.dim));
        }
      }
    }
    return out;
  }

  void keep(std::vector<SimilarPair>& out, uint32_t x, uint32_t y, int32_t dot) const {
    const uint32_t i = std::min(x, y);
    const uint32_t j = std::max(x, y);
    const float s = store::similarity_of_dot(dot, c.scales[i], c.scales[j]);
    if (s >= threshold) out.push_back({i, j, s});
  }
};

// What a search gave: per block its pairs, and how many blocks from the first all finished.
struct SearchResult {
  std::vector<std::optional<std::vector<SimilarPair>>> per_block;
  size_t finished = 0;
};

// Runs the blocks in order over the scan pool, each worker taking the next one, so that the
// blocks finish about in order. Progress counts the pairs of the blocks finished from the first.
SearchResult run_search(const PairSearch& search) {
  const size_t blocks = search.blocks();
  SearchResult result;
  result.per_block.resize(blocks);
  const SimilarScan* how = search.how;
  const bool reports = how != nullptr && how->progress;
  uint64_t total = 0;
  for (size_t b = 0; b < blocks; ++b) total += search.block_size(b);
  std::mutex progress_mu;
  std::vector<uint8_t> done_blocks(blocks, 0);
  uint64_t done = 0;
  if (reports) how->progress(0, total);
  std::atomic<size_t> next = 0;
  tbb::task_arena& arena = store::scan_arena();
  arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, arena.max_concurrency(), 1),
        [&](const tbb::blocked_range<int>&) {
          for (size_t b = next++; b < blocks; b = next++) {
            result.per_block[b] = search.block_pairs(b);
            if (!result.per_block[b]) continue;
            std::lock_guard lock(progress_mu);
            done_blocks[b] = 1;
            const size_t before = result.finished;
            while (result.finished < blocks && done_blocks[result.finished]) {
              done += search.block_size(result.finished++);
            }
            if (reports && result.finished != before) how->progress(done, total);
          }
        },
        tbb::simple_partitioner());
  });
  return result;
}

}  // namespace

std::vector<std::pair<int64_t, size_t>> single_entry_images(
    std::span<const std::pair<int64_t, size_t>> collected) {
  std::unordered_map<int64_t, uint32_t> counts;
  counts.reserve(collected.size());
  for (const auto& [file, row] : collected) ++counts[file];
  std::vector<std::pair<int64_t, size_t>> single;
  single.reserve(collected.size());
  for (const auto& entry : collected) {
    if (counts[entry.first] == 1) single.push_back(entry);
  }
  return single;
}

Candidates copy_candidates(const EmbeddingStore& store) {
  constexpr uint8_t kImage = 0;  // store::kind_code of "image"
  std::vector<std::pair<int64_t, size_t>> collected;
  collected.reserve(store.rows());
  for (size_t row = 0; row < store.rows(); ++row) {
    if (!store.live(row) || store.kind(row) != kImage || store.text(row)) continue;
    collected.emplace_back(store.file_id(row), row);
  }
  const std::vector<std::pair<int64_t, size_t>> single = single_entry_images(collected);
  Candidates c;
  c.dim = store.dim();
  c.file_ids.reserve(single.size());
  c.scales.reserve(single.size());
  c.values.resize(single.size() * c.dim);
  for (size_t k = 0; k < single.size(); ++k) {
    const auto [file, row] = single[k];
    c.file_ids.push_back(file);
    c.scales.push_back(store.scale(row));
    std::span<const int8_t> values = store.row_values(row);
    std::copy(values.begin(), values.end(), c.values.begin() + static_cast<ptrdiff_t>(k * c.dim));
  }
  return c;
}

std::vector<SimilarPair> similar_pairs(const Candidates& candidates, float threshold) {
  std::vector<uint32_t> order(candidates.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
  SearchResult found = run_search(PairSearch(candidates, order, 0, threshold, nullptr));
  // The blocks hold, for each i, its pairs in the order of j: placing them by i, in block order,
  // orders them by i, then j.
  std::vector<size_t> start(candidates.size() + 1, 0);
  for (const auto& block : found.per_block) {
    for (const SimilarPair& p : *block) ++start[p.i + 1];
  }
  for (size_t k = 0; k < candidates.size(); ++k) start[k + 1] += start[k];
  std::vector<SimilarPair> pairs(start.back());
  for (auto& block : found.per_block) {
    for (const SimilarPair& p : *block) pairs[start[p.i]++] = p;
    block.reset();
  }
  return pairs;
}

namespace {

// Counts the steps of a sort or a clustering and reads the cancel flag at the first step and then
// every kStepsBetweenChecks.
class StepCount {
 public:
  explicit StepCount(const PairWork& work) : work_(work) {}
  StepCount(const StepCount&) = delete;
  StepCount& operator=(const StepCount&) = delete;
  ~StepCount() {
    if (work_.steps != nullptr) *work_.steps += total_;
  }

  // Adds n steps; false once the flag is raised.
  bool add(uint64_t n) {
    total_ += n;
    if (total_ < next_check_) return true;
    next_check_ = total_ + kStepsBetweenChecks;
    return work_.cancel == nullptr || !work_.cancel->load(std::memory_order_relaxed);
  }

 private:
  const PairWork& work_;
  uint64_t total_ = 0;
  uint64_t next_check_ = 0;
};

// The order of sort_pairs_desc.
bool sorted_before(const SimilarPair& a, const SimilarPair& b) {
  const int32_t ka = store::total_order_key(a.similarity);
  const int32_t kb = store::total_order_key(b.similarity);
  if (ka != kb) return ka > kb;
  return a.i != b.i ? a.i < b.i : a.j < b.j;
}

// The lowest and the highest total-order key of the similarities added, and the lowest
// similarity.
struct KeyRange {
  int32_t low = std::numeric_limits<int32_t>::max();
  int32_t high = std::numeric_limits<int32_t>::min();
  float lowest = 0.0f;

  void add(float similarity) {
    const int32_t key = store::total_order_key(similarity);
    if (key < low) lowest = similarity;
    low = std::min(low, key);
    high = std::max(high, key);
  }
};

}  // namespace

void sort_pairs_desc(std::vector<SimilarPair>& pairs) {
  std::sort(pairs.begin(), pairs.end(), sorted_before);
}

std::vector<Cluster> cluster_pairs(size_t candidates, std::span<const SimilarPair> pairs) {
  return *cluster_pairs(candidates, pairs, {});
}

namespace {

// Which candidates each candidate has a pair with: a bit per candidate for a row of many pairs,
// otherwise the sorted numbers of its partners; either takes at most n / 8 bytes a row, and at
// most 4 bytes a pair.
class PairRows {
 public:
  // Nothing when the flag was raised while the rows were built.
  static std::optional<PairRows> build(size_t n, std::span<const SimilarPair> pairs,
                                       StepCount& steps) {
    PairRows rows;
    std::vector<uint64_t> degree(n, 0);
    for (const SimilarPair& p : pairs) {
      ++degree[p.i];
      ++degree[p.j];
      rows.keys_.add(p.similarity);
    }
    const size_t words = (n + 63) / 64;
    rows.at_.assign(n + 1, 0);
    rows.dense_.assign(n, 0);
    size_t bits = 0;
    size_t listed = 0;
    for (size_t x = 0; x < n; ++x) {
      rows.dense_[x] = degree[x] * 32 > n;
      if (rows.dense_[x]) {
        rows.at_[x] = bits;
        bits += words;
      } else {
        rows.at_[x] = listed;
        listed += degree[x];
      }
    }
    rows.bits_.assign(bits, 0);
    rows.list_.resize(listed);
    std::vector<uint64_t> fill(rows.at_.begin(), rows.at_.end() - 1);
    const auto put = [&](uint32_t x, uint32_t y) {
      if (rows.dense_[x]) {
        rows.bits_[rows.at_[x] + y / 64] |= uint64_t{1} << (y % 64);
      } else {
        rows.list_[fill[x]++] = y;
      }
    };
    constexpr size_t kChunk = 1 << 14;
    for (size_t at = 0; at < pairs.size(); at += kChunk) {
      if (!steps.add(std::min(kChunk, pairs.size() - at))) return std::nullopt;
      for (size_t k = at; k < std::min(at + kChunk, pairs.size()); ++k) {
        put(pairs[k].i, pairs[k].j);
        put(pairs[k].j, pairs[k].i);
      }
    }
    for (size_t x = 0; x < n; ++x) {
      if (rows.dense_[x]) continue;
      if (!steps.add(degree[x])) return std::nullopt;
      std::sort(rows.list_.begin() + static_cast<ptrdiff_t>(rows.at_[x]),
                rows.list_.begin() + static_cast<ptrdiff_t>(rows.at_[x] + degree[x]));
    }
    rows.photos_with_pairs_ = static_cast<size_t>(
        std::count_if(degree.begin(), degree.end(), [](uint64_t d) { return d > 0; }));
    rows.degree_ = std::move(degree);
    return rows;
  }

  size_t photos_with_pairs() const { return photos_with_pairs_; }
  const KeyRange& keys() const { return keys_; }

  bool has(uint32_t x, uint32_t y) const {
    if (dense_[x]) return (bits_[at_[x] + y / 64] >> (y % 64)) & 1;
    const auto first = list_.begin() + static_cast<ptrdiff_t>(at_[x]);
    return std::binary_search(first, first + static_cast<ptrdiff_t>(degree_[x]), y);
  }

 private:
  KeyRange keys_;
  size_t photos_with_pairs_ = 0;
  std::vector<uint64_t> at_;
  std::vector<uint64_t> degree_;
  std::vector<uint8_t> dense_;
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> list_;
};

// Complete linkage, one pair at a time. Two groups merge exactly when the plain complete linkage
// merges them, but a merge's check looks at each cross pair once, and a check that failed is
// remembered for the two groups and for every group either becomes part of (groups only grow, so
// a pair missing between them stays missing). A group's cohesion, the lowest of the links of its
// merges, is the lowest similarity among its members' pairs: every pair taken within a group, or
// joining two, lowers it.
class Linkage {
 public:
  Linkage(size_t candidates, PairRows rows, StepCount& steps)
      : rows_(std::move(rows)),
        steps_(steps),
        parent_(candidates),
        label_(candidates),
        size_(candidates, 1),
        head_(candidates),
        tail_(candidates),
        next_(candidates, kEnd),
        cohesion_(candidates, 1.0f),
        failed_with_(candidates) {
    for (uint32_t k = 0; k < candidates; ++k) parent_[k] = label_[k] = head_[k] = tail_[k] = k;
  }

  uint32_t find(uint32_t x) {
    uint32_t r = x;
    while (parent_[r] != r) r = parent_[r];
    while (parent_[x] != r) x = std::exchange(parent_[x], r);
    return r;
  }

  // The photos that have a pair, and the merges made so far.
  size_t photos_with_pairs() const { return rows_.photos_with_pairs(); }
  const KeyRange& keys() const { return rows_.keys(); }
  size_t merges() const { return merges_; }

  // Lowers the cohesion of x's group to s, if s is lower.
  void lower(uint32_t x, float s) {
    const uint32_t r = find(x);
    cohesion_[r] = std::min(cohesion_[r], s);
  }

  // Whether p lies within one group (and then lowers its cohesion).
  bool within(const SimilarPair& p) {
    const uint32_t r = find(p.i);
    if (r != find(p.j)) return false;
    cohesion_[r] = std::min(cohesion_[r], p.similarity);
    return true;
  }

  // Takes the next pair of the order; false when the flag was raised.
  bool take(const SimilarPair& p) {
    if (within(p)) return true;
    const uint32_t ua = find(p.i);
    const uint32_t ub = find(p.j);
    if (!steps_.add(1)) return false;
    if (failed_.count(pair_key(ua, ub)) != 0) return true;
    const bool a_smaller = size_[ua] <= size_[ub];
    const uint32_t us = a_smaller ? ua : ub;
    const uint32_t ut = a_smaller ? ub : ua;
    for (uint32_t x = head_[us]; x != kEnd; x = next_[x]) {
      uint64_t looked = 0;
      bool complete = true;
      for (uint32_t y = head_[ut]; complete && y != kEnd; y = next_[y]) {
        ++looked;
        complete = rows_.has(x, y);
      }
      if (!steps_.add(looked)) return false;
      if (!complete) {
        remember_failed(ua, ub);
        return true;
      }
    }
    merge(ua, ub, p.similarity);
    return steps_.add(0);
  }

  // The groups, in ascending order of their root candidate.
  std::vector<Cluster> clusters() {
    std::vector<std::pair<uint32_t, uint32_t>> roots;  // (label, union-find root)
    for (uint32_t k = 0; k < parent_.size(); ++k) {
      if (parent_[k] == k && size_[k] > 1) roots.emplace_back(label_[k], k);
    }
    std::sort(roots.begin(), roots.end());
    std::vector<Cluster> out;
    out.reserve(roots.size());
    for (const auto& [name, r] : roots) {
      Cluster cluster;
      cluster.members.reserve(size_[r]);
      for (uint32_t x = head_[r]; x != kEnd; x = next_[x]) cluster.members.push_back(x);
      cluster.cohesion = cohesion_[r];
      out.push_back(std::move(cluster));
    }
    return out;
  }

 private:
  static constexpr uint32_t kEnd = std::numeric_limits<uint32_t>::max();

  void remember_failed(uint32_t u, uint32_t v) {
    if (failed_.insert(pair_key(u, v)).second) {
      failed_with_[u].push_back(v);
      failed_with_[v].push_back(u);
    }
  }

  // The members of ua's group, then ub's, under ua's label.
  void merge(uint32_t ua, uint32_t ub, float link) {
    // The group with more remembered failures stays the union-find root, so that each failure is
    // carried over into another list only while its list is the shorter.
    const bool keep_a = failed_with_[ua].size() >= failed_with_[ub].size();
    const uint32_t keep = keep_a ? ua : ub;
    const uint32_t gone = keep_a ? ub : ua;
    parent_[gone] = keep;
    ++merges_;
    size_[keep] += size_[gone];
    label_[keep] = label_[ua];
    cohesion_[keep] = std::min({cohesion_[ua], cohesion_[ub], link});
    const uint32_t first = head_[ua];
    next_[tail_[ua]] = head_[ub];
    head_[keep] = first;
    tail_[keep] = tail_[ub];
    const std::vector<uint32_t> carried = std::exchange(failed_with_[gone], {});
    (void)steps_.add(carried.size());
    for (uint32_t other : carried) {
      const uint32_t now = find(other);
      if (now != keep) remember_failed(keep, now);
    }
  }

  PairRows rows_;
  StepCount& steps_;
  std::vector<uint32_t> parent_;
  std::vector<uint32_t> label_;  // the root candidate a group is known by
  std::vector<uint32_t> size_;
  // The members of a group: a list threaded through next_ from head_ to tail_.
  std::vector<uint32_t> head_;
  std::vector<uint32_t> tail_;
  std::vector<uint32_t> next_;
  std::vector<float> cohesion_;
  std::unordered_set<uint64_t> failed_;
  std::vector<std::vector<uint32_t>> failed_with_;
  size_t merges_ = 0;
};

// The linkage over every pair of `pairs`, before any is taken; nothing when the flag was raised.
std::optional<Linkage> start_linkage(size_t candidates, std::span<const SimilarPair> pairs,
                                     StepCount& steps) {
  if (!steps.add(0)) return std::nullopt;
  std::optional<PairRows> rows = PairRows::build(candidates, pairs, steps);
  if (!rows) return std::nullopt;
  return std::optional<Linkage>(std::in_place, candidates, std::move(*rows), steps);
}

}  // namespace

std::optional<std::vector<Cluster>> cluster_pairs(size_t candidates,
                                                  std::span<const SimilarPair> pairs,
                                                  const PairWork& work) {
  StepCount steps(work);
  std::optional<Linkage> linkage = start_linkage(candidates, pairs, steps);
  if (!linkage) return std::nullopt;
  for (const SimilarPair& p : pairs) {
    if (!linkage->take(p)) return std::nullopt;
  }
  return linkage->clusters();
}

// The pairs are taken in rounds from the highest similarity down: each round moves the pairs of
// the next slices of similarity, about four times as many as the round before, to the front of
// those left, with one pass over them; then it sorts only its pairs that do not already lie within
// one group (they would be passed over), and takes them. In a burst the groups soon hold every
// photo, and the pairs left need not be looked at.
std::optional<std::vector<Cluster>> cluster_similar(size_t candidates,
                                                    std::vector<SimilarPair> pairs,
                                                    const PairWork& work) {
  StepCount steps(work);
  std::optional<Linkage> linkage = start_linkage(candidates, pairs, steps);
  if (!linkage) return std::nullopt;
  if (pairs.empty()) return linkage->clusters();

  const KeyRange keys = linkage->keys();
  const int32_t high_key = keys.high;
  const float lowest = keys.lowest;
  const uint64_t ranks = static_cast<uint64_t>(int64_t{high_key} - keys.low) + 1;
  const int shift = std::max(0, static_cast<int>(std::bit_width(ranks)) - 12);
  const auto slice = [&](const SimilarPair& p) {
    return static_cast<size_t>(
        static_cast<uint64_t>(int64_t{high_key} - store::total_order_key(p.similarity)) >> shift);
  };
  const size_t slices = static_cast<size_t>((ranks - 1) >> shift) + 1;
  std::vector<size_t> count(slices, 0);
  for (const SimilarPair& p : pairs) ++count[slice(p)];
  if (!steps.add(pairs.size())) return std::nullopt;

  using It = std::vector<SimilarPair>::iterator;
  // The slice after those from `from` that hold about `size` pairs (one slice at least).
  const auto slices_for = [&](size_t from, size_t size) {
    size_t taken = count[from++];
    while (from < slices && taken + count[from] <= size) taken += count[from++];
    return from;
  };
  // Moves the pairs of the slices below `limit` among [first, end) to its front, by swaps from
  // both ends; returns where they end, or nothing when the flag was raised.
  const auto gather = [&](It first, It end, size_t limit) -> std::optional<It> {
    uint64_t looked = 0;
    while (true) {
      while (first != end && slice(*first) < limit) ++first, ++looked;
      while (first != end && slice(*(end - 1)) >= limit) --end, ++looked;
      if (first == end) break;
      std::iter_swap(first++, --end);
      if (!steps.add(looked)) return std::nullopt;
      looked = 0;
    }
    if (!steps.add(looked)) return std::nullopt;
    return first;
  };
  enum class Outcome : uint8_t { kGoOn, kOneGroup, kCanceled };
  const size_t photos = linkage->photos_with_pairs();
  // Takes [first, last), which holds the slices [from, to), in parts of doubling size: the pairs
  // that a part's merges put within one group are not sorted with the next part. After a part
  // without merges, the rest is one part.
  const auto take_round = [&](It first, It last, size_t from, size_t to) {
    for (size_t part = 4096; first != last; part *= 2) {
      const size_t merges = linkage->merges();
      const size_t until = std::min(slices_for(from, part), to);
      const std::optional<It> split =
          until == to ? std::optional(last) : gather(first, last, until);
      if (!split) return Outcome::kCanceled;
      if (!steps.add(static_cast<uint64_t>(*split - first))) return Outcome::kCanceled;
      const It open =
          std::remove_if(first, *split, [&](const SimilarPair& p) { return linkage->within(p); });
      std::sort(first, open, sorted_before);
      for (It it = first; it != open; ++it) {
        if (!linkage->take(*it)) return Outcome::kCanceled;
      }
      if (linkage->merges() + 1 == photos) return Outcome::kOneGroup;
      first = *split;
      from = until;
      // A part that merged nothing leaves nothing more within one group for the next.
      if (linkage->merges() == merges) part = pairs.size();
    }
    return Outcome::kGoOn;
  };

  size_t from = 0;
  size_t round = std::max<size_t>(pairs.size() / 16, 4096);
  for (It first = pairs.begin(), last; first != pairs.end(); first = last, round *= 4) {
    const size_t to = slices_for(from, round);
    const std::optional<It> end = gather(first, pairs.end(), to);
    if (!end) return std::nullopt;
    last = *end;
    const Outcome outcome = take_round(first, last, from, to);
    if (outcome == Outcome::kCanceled) return std::nullopt;
    if (outcome == Outcome::kOneGroup) {
      // Every photo with a pair is in one group: every pair left lies within it, so none can
      // merge, and the lowest of all pairs is the lowest it holds.
      linkage->lower(pairs.front().i, lowest);
      break;
    }
    from = to;
  }
  return linkage->clusters();
}

uint64_t vector_key(std::span<const int8_t> values, float scale) {
  SipHasher hasher(1, 3, 0x6b657074'70616972ULL, 0x73696d696c617273ULL);
  hasher.write({reinterpret_cast<const uint8_t*>(values.data()), values.size()});
  hasher.write_u64(std::bit_cast<uint32_t>(scale));
  return hasher.finish();
}

namespace {

// Pairs are kept from a little below the threshold: a photo's number can change between scans,
// and with it the order its similarity is taken in, which may move the last bit
// (similarity_of_dot).
constexpr float kKeepMargin = 1e-5f;

// What the kept pairs depend on besides the vectors: the similarity they were kept from and the
// vectors' length. Any change of these makes every kept pair unusable.
std::string kept_basis(float keep_from, size_t dim) {
  char text[64];
  std::snprintf(text, sizeof text, "pairs 1, dim %zu, from %a", dim,
                static_cast<double>(keep_from));
  return text;
}

// The most file ids one lookup takes: the clusters' files are looked up a few hundred at a time,
// as one statement costs far more than the rows it reads, while "index lock" is held only
// briefly at each.
constexpr size_t kLookupIds = 512;

// A cluster as the files of its members, in member order.
struct FileCluster {
  std::vector<int64_t> files;
  float cohesion = 1.0f;
};

bool cancelled(const SimilarScan& how) {
  return how.cancel != nullptr && how.cancel->load(std::memory_order_relaxed);
}

// The clusters of the pairs, as files; nothing when the scan was cancelled.
std::optional<std::vector<FileCluster>> file_clusters(std::span<const int64_t> file_ids,
                                                      std::vector<SimilarPair> pairs,
                                                      const SimilarScan& how) {
  std::optional<std::vector<Cluster>> clusters = cluster_similar(
      file_ids.size(), std::move(pairs), {.cancel = how.cancel, .steps = how.steps});
  if (!clusters) return std::nullopt;
  std::vector<FileCluster> out;
  out.reserve(clusters->size());
  for (const Cluster& cluster : *clusters) {
    FileCluster files{{}, cluster.cohesion};
    files.files.reserve(cluster.members.size());
    for (uint32_t m : cluster.members) files.files.push_back(file_ids[m]);
    out.push_back(std::move(files));
  }
  return out;
}

// The groups of the clusters, their files looked up now. Errors: AppError::ScanCanceled,
// AppError::Database.
Result<std::vector<DuplicateGroup>> groups_of(SearchIndex& index,
                                              std::span<const FileCluster> clusters,
                                              const SimilarScan& how) {
  std::vector<int64_t> ids;
  for (const FileCluster& cluster : clusters)
    ids.insert(ids.end(), cluster.files.begin(), cluster.files.end());
  std::unordered_map<int64_t, FileRecord> found;
  found.reserve(ids.size());
  for (size_t from = 0; from < ids.size(); from += kLookupIds) {
    if (cancelled(how)) return fail(AppError::Kind::kScanCanceled);
    const std::span<const int64_t> some =
        std::span(ids).subspan(from, std::min(kLookupIds, ids.size() - from));
    std::vector<FileRecord> records = LM_TRY(index.on_library([&](db::Database& conn) {
      return db::files_by_ids(conn, some, db::UnreadableRows::kSkip);
    }));
    for (FileRecord& record : records) found.emplace(record.id, std::move(record));
  }

  std::vector<DuplicateGroup> groups;
  for (const FileCluster& cluster : clusters) {
    std::vector<FileRecord> records;
    for (int64_t id : cluster.files) {
      if (auto it = found.find(id); it != found.end()) records.push_back(it->second);
    }
    const bool one_size = std::all_of(records.begin(), records.end(), [&](const FileRecord& r) {
      return r.size == records.front().size;
    });
    const bool copies = cluster.cohesion >= kNearCopyMin && one_size;
    if (std::optional<DuplicateGroup> group = make_group(std::move(records), copies)) {
      groups.push_back(std::move(*group));
    }
  }
  sort_by_reclaimable(groups);
  return groups;
}

// Held for a whole scan: a scan asked for while another runs would compare the same pairs again,
// as nothing is kept until that one ends; waiting, it finds them kept. A plain mutex, not a
// poisoning one: a scan that ends by an exception leaves what is kept whole (each change is one
// transaction), so the next scan can go on.
std::mutex g_scan_mu;

// The clusters of the last scan that ran to its end, for a next scan with nothing changed. They
// depend only on the candidates' vectors in their numbering and on the basis, which `digest`
// covers; `generation` is that of the kept rows once the scan had written them, so that rows
// forgotten or changed by another scan since are not taken for these.
struct LastClusters {
  const SearchIndex* index = nullptr;
  int64_t generation = -1;
  uint64_t digest = 0;
  std::vector<FileCluster> clusters;
};
LastClusters g_last;  // guarded by g_scan_mu

uint64_t candidates_digest(std::string_view basis, const Candidates& c,
                           std::span<const uint64_t> keys) {
  SipHasher hasher(1, 3, 0x6c617374'67726f75ULL, 0x70732d6f662d7363ULL);
  hasher.write({reinterpret_cast<const uint8_t*>(basis.data()), basis.size()});
  hasher.write_u64(c.size());
  for (size_t k = 0; k < c.size(); ++k) {
    hasher.write_u64(static_cast<uint64_t>(c.file_ids[k]));
    hasher.write_u64(keys[k]);
  }
  return hasher.finish();
}

}  // namespace

Result<std::vector<DuplicateGroup>> find_similar(SearchIndex& index, const SimilarScan& how) {
  std::lock_guard scanning(g_scan_mu);
  // "vector lock" is released once the candidates are copied: they are compared without holding
  // up indexing.
  const Candidates c = index.read_chunk_vectors(copy_candidates);
  const size_t n = c.size();
  std::vector<uint64_t> keys(n);
  store::scan_arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 256), [&](const auto& range) {
      for (size_t k = range.begin(); k != range.end(); ++k)
        keys[k] = vector_key(c.row(k), c.scales[k]);
    });
  });
  const float keep_from = how.threshold - kKeepMargin;
  db::SimilarPairsUpdate update;
  update.basis = kept_basis(keep_from, c.dim);
  const uint64_t digest = candidates_digest(update.basis, c, keys);
  if (g_last.index == &index && g_last.digest == digest) {
    const int64_t generation = LM_TRY(index.on_library(db::similar_pairs_generation));
    if (generation == g_last.generation) {
      if (how.progress) how.progress(0, 0);
      return groups_of(index, g_last.clusters, how);
    }
  }
  g_last = {};
  const db::KeptSimilarPairs kept = LM_TRY(index.on_library(
      [&](db::Database& conn) { return db::load_similar_pairs(conn, update.basis); }));
  update.reset = kept.basis.empty();
  update.generation = kept.generation;

  std::unordered_map<int64_t, uint32_t> number;
  number.reserve(n);
  for (size_t k = 0; k < n; ++k) number.emplace(c.file_ids[k], static_cast<uint32_t>(k));
  // A kept photo takes part unchanged when it is still a candidate with the same vector; any
  // other kept photo leaves with its pairs.
  std::vector<uint8_t> unchanged(n, 0);
  for (const db::ScannedPhoto& photo : kept.scanned) {
    auto it = number.find(photo.file_id);
    if (it != number.end() && keys[it->second] == photo.vector_key) {
      unchanged[it->second] = 1;
    } else {
      update.dropped.push_back(photo.file_id);
    }
  }
  std::vector<uint32_t> order;
  order.reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    if (unchanged[k]) order.push_back(k);
  }
  const size_t first_fresh = order.size();
  for (uint32_t k = 0; k < n; ++k) {
    if (!unchanged[k]) order.push_back(k);
  }

  // The pairs of two unchanged photos come from what was kept, their similarity taken again in
  // this scan's numbering.
  std::vector<SimilarPair> pairs;
  for (const auto& [a, b] : kept.pairs) {
    auto found_a = number.find(a);
    auto found_b = number.find(b);
    if (found_a == number.end() || found_b == number.end() || !unchanged[found_a->second] ||
        !unchanged[found_b->second]) {
      continue;
    }
    const uint32_t i = std::min(found_a->second, found_b->second);
    const uint32_t j = std::max(found_a->second, found_b->second);
    const float s = store::similarity(c.row(i), c.scales[i], c.row(j), c.scales[j]);
    if (s >= how.threshold) pairs.push_back({i, j, s});
  }

  const PairSearch search(c, order, first_fresh, keep_from, &how);
  SearchResult found = run_search(search);
  const bool finished = found.finished == found.per_block.size();
  // The photos of the blocks finished from the first were compared with every photo before them,
  // so every pair among them and the unchanged photos is known: they are kept. The photos of
  // later blocks, which a cancel may have cut short, are new again next time.
  for (size_t b = 0; b < found.finished; ++b) {
    for (size_t a = search.block_begin(b); a < search.block_end(b); ++a) {
      update.added.push_back({c.file_ids[order[a]], keys[order[a]]});
    }
    for (const SimilarPair& p : *found.per_block[b]) {
      update.pairs.emplace_back(std::min(c.file_ids[p.i], c.file_ids[p.j]),
                                std::max(c.file_ids[p.i], c.file_ids[p.j]));
      if (finished && p.similarity >= how.threshold) pairs.push_back(p);
    }
    found.per_block[b].reset();
  }
  // The generation the kept rows have once this scan's work is in them; none when it could not
  // be written.
  std::optional<int64_t> generation = kept.generation;
  if (update.reset || !update.dropped.empty() || !update.added.empty()) {
    // Failing to keep the work costs only its redoing: the next scan compares these pairs again.
    const Result<int64_t> saved = index.on_library([&](db::Database& conn) -> Result<int64_t> {
      if (!LM_TRY(db::save_similar_pairs(conn, update))) return -1;
      return db::similar_pairs_generation(conn);
    });
    generation = saved && *saved >= 0 ? std::optional(*saved) : std::nullopt;
  }
  if (!finished) return fail(AppError::Kind::kScanCanceled);
  std::optional<std::vector<FileCluster>> clusters =
      file_clusters(c.file_ids, std::move(pairs), how);
  if (!clusters) return fail(AppError::Kind::kScanCanceled);
  Result<std::vector<DuplicateGroup>> groups = groups_of(index, *clusters, how);
  if (groups && generation) g_last = {&index, *generation, digest, std::move(*clusters)};
  return groups;
}

}  // namespace lumetra::index::duplicates
