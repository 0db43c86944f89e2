#include "faces/group_scan.h"

#include <algorithm>

#include <tbb/partitioner.h>

namespace lumetra::faces::group {
namespace {

// A task pairs kRowBlock frontier rows with every column, a tile of kColumnTile columns at a
// time: the block's rows stay in the first-level cache and the tile (32 KiB of 128-value rows) in
// the second while the block passes over it.
constexpr size_t kRowBlock = 32;
constexpr size_t kColumnTile = 256;

// The frontier positions [i0, i1) against every column.
void block_link_pairs(const index::EmbeddingStore& store, std::span<const size_t> rows,
                      std::span<const uint32_t> frontier, std::span<const uint32_t> columns,
                      std::span<const char> in_frontier, float threshold, size_t i0, size_t i1,
                      std::vector<std::vector<LinkPair>>& out) {
  const size_t dim = store.dim();
  for (size_t j0 = 0; j0 < columns.size(); j0 += kColumnTile) {
    const size_t j1 = std::min(j0 + kColumnTile, columns.size());
    for (size_t i = i0; i < i1; ++i) {
      const uint32_t a = frontier[i];
      const int8_t* va = store.row_values(rows[a]).data();
      const float sa = store.scale(rows[a]);
      for (size_t j = j0; j < j1; ++j) {
        const uint32_t b = columns[j];
        if (in_frontier[b] && b <= a) continue;
        const int32_t dot = index::store::dot_int8(va, store.row_values(rows[b]).data(), dim);
        const float sb = store.scale(rows[b]);
        if (index::store::similarity_of_dot(dot, sa, sb) >= threshold ||
            index::store::similarity_of_dot(dot, sb, sa) >= threshold) {
          out[i].push_back(LinkPair{b, dot});
        }
      }
    }
  }
}

FaceOutcome score_face(const index::EmbeddingStore& store, const FaceToScore& face,
                       std::span<const PersonCandidate> people,
                       const std::unordered_set<int64_t>* rejected, const Thresholds& t) {
  const PersonCandidate* best = nullptr;
  float best_score = 0.0f;
  float second = index::store::kRemovedScore;
  for (const PersonCandidate& person : people) {
    if (person.refs.empty()) continue;
    if (rejected && rejected->contains(person.person_id)) continue;
    float score = index::store::kRemovedScore;
    for (size_t ref : person.refs) score = std::max(score, store.similarity(face.row, ref));
    if (!best || score > best_score) {
      if (best) second = std::max(second, best_score);
      best = &person;
      best_score = score;
    } else {
      second = std::max(second, score);
    }
  }
  if (!best) return {};
  if (best_score >= t.assign && best_score - second >= t.margin) {
    return {FaceOutcome::Kind::kAssign, best_score, best->person_id};
  }
  if (best->named && best_score >= t.suggest) {
    return {FaceOutcome::Kind::kSuggest, best_score, best->person_id};
  }
  return {};
}

}  // namespace

std::optional<PersonCandidate> next_person_references(
    std::map<int64_t, Candidates>::const_iterator& it,
    std::map<int64_t, Candidates>::const_iterator end, const index::EmbeddingStore& store,
    const std::unordered_set<int64_t>& named_people) {
  if (it == end) return std::nullopt;
  const auto& [person_id, candidates] = *it++;
  return PersonCandidate{store.pick_references(candidates), person_id,
                         named_people.contains(person_id)};
}

std::vector<size_t> par_neighbours(const index::EmbeddingStore& store,
                                   std::span<const size_t> candidates,
                                   const std::unordered_set<size_t>& excluded,
                                   std::span<const size_t> group, float threshold) {
  std::vector<char> keep(candidates.size(), 0);
  parallel_each(candidates.size(), [&](size_t i) {
    size_t row = candidates[i];
    if (excluded.contains(row)) return;
    keep[i] = std::any_of(group.begin(), group.end(),
                          [&](size_t g) { return store.similarity(row, g) >= threshold; });
  });
  std::vector<size_t> out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (keep[i]) out.push_back(candidates[i]);
  }
  return out;
}

std::vector<std::pair<size_t, float>> pairs_above(const index::EmbeddingStore& store,
                                                  std::span<const size_t> rows, size_t i,
                                                  float threshold) {
  std::vector<std::pair<size_t, float>> out;
  for (size_t j = i + 1; j < rows.size(); ++j) {
    float sim = store.similarity(rows[i], rows[j]);
    if (sim >= threshold) out.emplace_back(j, sim);
  }
  return out;
}

std::vector<std::vector<LinkPair>> par_link_pairs(const index::EmbeddingStore& store,
                                                  std::span<const size_t> rows,
                                                  std::span<const uint32_t> frontier,
                                                  std::span<const uint32_t> columns,
                                                  float threshold) {
  std::vector<char> in_frontier(rows.size(), 0);
  for (uint32_t a : frontier) in_frontier[a] = 1;
  std::vector<std::vector<LinkPair>> out(frontier.size());
  const size_t blocks = (frontier.size() + kRowBlock - 1) / kRowBlock;
  index::store::scan_arena().execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, blocks, 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t b = range.begin(); b != range.end(); ++b) {
            const size_t i0 = b * kRowBlock;
            block_link_pairs(store, rows, frontier, columns, in_frontier, threshold, i0,
                             std::min(i0 + kRowBlock, frontier.size()), out);
          }
        },
        tbb::simple_partitioner());
  });
  return out;
}

std::vector<FaceOutcome> par_score_faces(
    const index::EmbeddingStore& store, std::span<const FaceToScore> faces,
    std::span<const PersonCandidate> people,
    const std::unordered_map<int64_t, std::unordered_set<int64_t>>& rejected,
    const Thresholds& thresholds) {
  std::vector<FaceOutcome> out(faces.size());
  parallel_each(faces.size(), [&](size_t i) {
    auto found = rejected.find(faces[i].face_id);
    out[i] = score_face(store, faces[i], people, found == rejected.end() ? nullptr : &found->second,
                        thresholds);
  });
  return out;
}

}  // namespace lumetra::faces::group
