#include "library/similar_images.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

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
  std::vector<SimilarPair> pairs;
  for (auto& block : run_search(PairSearch(candidates, order, 0, threshold, nullptr)).per_block) {
    pairs.insert(pairs.end(), block->begin(), block->end());
  }
  std::sort(pairs.begin(), pairs.end(), [](const SimilarPair& a, const SimilarPair& b) {
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  });
  return pairs;
}

void sort_pairs_desc(std::vector<SimilarPair>& pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const SimilarPair& a, const SimilarPair& b) {
    const int32_t ka = store::total_order_key(a.similarity);
    const int32_t kb = store::total_order_key(b.similarity);
    if (ka != kb) return ka > kb;
    return a.i != b.i ? a.i < b.i : a.j < b.j;
  });
}

std::vector<Cluster> cluster_pairs(size_t candidates, std::span<const SimilarPair> pairs) {
  std::unordered_map<uint64_t, float> table;
  table.reserve(pairs.size());
  for (const SimilarPair& p : pairs) table.emplace(pair_key(p.i, p.j), p.similarity);

  std::vector<uint32_t> root(candidates);
  for (size_t k = 0; k < candidates; ++k) root[k] = static_cast<uint32_t>(k);
  std::map<uint32_t, Cluster> clusters;
  const auto members_of = [&](uint32_t r, uint32_t alone) {
    auto it = clusters.find(r);
    return it != clusters.end() ? it->second.members : std::vector<uint32_t>{alone};
  };
  const auto cohesion_of = [&](uint32_t r) {
    auto it = clusters.find(r);
    return it != clusters.end() ? it->second.cohesion : 1.0f;
  };

  for (const SimilarPair& p : pairs) {
    const uint32_t ra = root[p.i];
    const uint32_t rb = root[p.j];
    if (ra == rb) continue;
    std::vector<uint32_t> a = members_of(ra, p.i);
    const std::vector<uint32_t> b = members_of(rb, p.j);
    float link = p.similarity;
    bool complete = true;
    for (uint32_t x : a) {
      for (uint32_t y : b) {
        auto found = table.find(pair_key(x, y));
        if (found == table.end()) {
          complete = false;
          break;
        }
        link = std::min(link, found->second);
      }
      if (!complete) break;
    }
    if (!complete) continue;
    const float cohesion = std::min({link, cohesion_of(ra), cohesion_of(rb)});
    clusters.erase(rb);
    for (uint32_t y : b) root[y] = ra;
    a.insert(a.end(), b.begin(), b.end());
    clusters[ra] = Cluster{std::move(a), cohesion};
  }

  std::vector<Cluster> out;
  out.reserve(clusters.size());
  for (auto& [r, cluster] : clusters) out.push_back(std::move(cluster));
  return out;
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

// The groups of the clusters.
Result<std::vector<DuplicateGroup>> groups_of(SearchIndex& index, std::span<const int64_t> file_ids,
                                              std::vector<SimilarPair> pairs) {
  sort_pairs_desc(pairs);
  const std::vector<Cluster> clusters = cluster_pairs(file_ids.size(), pairs);

  std::vector<int64_t> ids;
  for (const Cluster& cluster : clusters) {
    for (uint32_t m : cluster.members) ids.push_back(file_ids[m]);
  }
  std::unordered_map<int64_t, FileRecord> found;
  found.reserve(ids.size());
  for (size_t from = 0; from < ids.size(); from += kLookupIds) {
    const std::span<const int64_t> some =
        std::span(ids).subspan(from, std::min(kLookupIds, ids.size() - from));
    std::vector<FileRecord> records = LM_TRY(index.on_library([&](db::Database& conn) {
      return db::files_by_ids(conn, some, db::UnreadableRows::kSkip);
    }));
    for (FileRecord& record : records) found.emplace(record.id, std::move(record));
  }

  std::vector<DuplicateGroup> groups;
  for (const Cluster& cluster : clusters) {
    std::vector<FileRecord> records;
    for (uint32_t m : cluster.members) {
      if (auto it = found.find(file_ids[m]); it != found.end()) records.push_back(it->second);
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
  const SearchResult found = run_search(search);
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
  }
  if (update.reset || !update.dropped.empty() || !update.added.empty()) {
    // Failing to keep the work costs only its redoing: the next scan compares these pairs again.
    (void)index.on_library(
        [&](db::Database& conn) { return db::save_similar_pairs(conn, update); });
  }
  if (!finished) return fail(AppError::Kind::kCanceled);
  return groups_of(index, c.file_ids, std::move(pairs));
}

}  // namespace lumetra::index::duplicates
