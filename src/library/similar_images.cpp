#include "library/similar_images.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "library/search_index.h"

namespace lumetra::index::duplicates {
namespace {

// A task compares kRowBlock rows with every later row, a tile of kColumnTile rows at a time: the
// block's rows stay in the first-level cache and the tile (64 KiB of 256-value rows) in the
// second while the block passes over it.
constexpr size_t kRowBlock = 32;
constexpr size_t kColumnTile = 256;

uint64_t pair_key(uint32_t a, uint32_t b) {
  return (uint64_t{std::min(a, b)} << 32) | std::max(a, b);
}

// The pairs of rows [i0, i1) with every later row, in the order of i, then j.
std::vector<SimilarPair> block_pairs(const Candidates& c, size_t i0, size_t i1, float threshold) {
  const size_t n = c.size();
  std::vector<std::vector<SimilarPair>> per_row(i1 - i0);
  for (size_t j0 = i0 + 1; j0 < n; j0 += kColumnTile) {
    const size_t j1 = std::min(j0 + kColumnTile, n);
    for (size_t i = i0; i < i1; ++i) {
      const std::span<const int8_t> a = c.row(i);
      const float scale_a = c.scales[i];
      for (size_t j = std::max(j0, i + 1); j < j1; ++j) {
        const float s = store::similarity(a, scale_a, c.row(j), c.scales[j]);
        if (s >= threshold) {
          per_row[i - i0].push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j), s});
        }
      }
    }
  }
  std::vector<SimilarPair> out;
  for (std::vector<SimilarPair>& row : per_row) out.insert(out.end(), row.begin(), row.end());
  return out;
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
  const size_t n = candidates.size();
  const size_t blocks = (n + kRowBlock - 1) / kRowBlock;
  std::vector<std::vector<SimilarPair>> per_block(blocks);
  store::scan_arena().execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, blocks, 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t b = range.begin(); b != range.end(); ++b) {
            const size_t i0 = b * kRowBlock;
            per_block[b] = block_pairs(candidates, i0, std::min(i0 + kRowBlock, n), threshold);
          }
        },
        tbb::simple_partitioner());
  });
  std::vector<SimilarPair> pairs;
  for (std::vector<SimilarPair>& block : per_block) {
    pairs.insert(pairs.end(), block.begin(), block.end());
  }
  return pairs;
}

void sort_pairs_desc(std::vector<SimilarPair>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const SimilarPair& a, const SimilarPair& b) {
    return store::total_order_key(a.similarity) > store::total_order_key(b.similarity);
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

Result<std::vector<DuplicateGroup>> find_similar(SearchIndex& index) {
  std::vector<SimilarPair> pairs;
  std::vector<int64_t> file_ids;
  {
    const Candidates candidates = index.read_chunk_vectors(copy_candidates);
    // "vector lock" is released: the copies are compared without holding up indexing.
    pairs = similar_pairs(candidates, kSimilarPairMin);
    file_ids = candidates.file_ids;
  }
  sort_pairs_desc(pairs);
  const std::vector<Cluster> clusters = cluster_pairs(file_ids.size(), pairs);

  std::vector<DuplicateGroup> groups;
  for (const Cluster& cluster : clusters) {
    std::vector<int64_t> ids;
    ids.reserve(cluster.members.size());
    for (uint32_t m : cluster.members) ids.push_back(file_ids[m]);
    std::vector<FileRecord> records = LM_TRY(index.on_library([&](db::Database& conn) {
      return db::files_by_ids(conn, ids, db::UnreadableRows::kSkip);
    }));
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

}  // namespace lumetra::index::duplicates
