#include "faces/group_cluster.h"

#include <algorithm>
#include <utility>

#include <tbb/parallel_reduce.h>

#include "faces/group_scan.h"

namespace lumetra::faces::group {
namespace {

const ClusterFace* face_of(const ClusterFaces& faces, size_t row) {
  auto found = faces.find(row);
  return found == faces.end() ? nullptr : &found->second;
}

std::optional<int64_t> track_of(const ClusterFaces& faces, size_t row) {
  const ClusterFace* f = face_of(faces, row);
  return f ? f->track_id : std::nullopt;
}

// Weighted label propagation with in-place updates: each position takes the label its neighbours
// carry with the largest total weight, the smallest label on equal totals.
std::vector<size_t> propagate_labels(const Edges& edges) {
  const size_t n = edges.size();
  std::vector<size_t> labels(n);
  for (size_t i = 0; i < n; ++i) labels[i] = i;
  std::vector<double> weight(n, 0.0);
  std::vector<char> seen(n, 0);
  std::vector<size_t> carried;
  for (size_t iteration = 0; iteration < kLabelIterations; ++iteration) {
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (edges[i].empty()) continue;
      carried.clear();
      for (const auto& [j, w] : edges[i]) {
        const size_t label = labels[j];
        if (!seen[label]) {
          seen[label] = 1;
          carried.push_back(label);
        }
        weight[label] += w;
      }
      size_t best = carried.front();
      for (size_t label : carried) {
        if (weight[label] > weight[best] || (weight[label] == weight[best] && label < best)) {
          best = label;
        }
      }
      for (size_t label : carried) {
        weight[label] = 0.0;
        seen[label] = 0;
      }
      if (best != labels[i]) {
        labels[i] = best;
        changed = true;
      }
    }
    if (!changed) break;
  }
  return labels;
}

double dot(std::span<const float> a, std::span<const float> b) {
  double sum = 0.0;
  for (size_t k = 0; k < a.size(); ++k) sum += static_cast<double>(a[k]) * b[k];
  return sum;
}

// The leftover positions of each track's faces, ascending.
using TrackPositions = std::unordered_map<int64_t, std::vector<size_t>>;

// A kept cluster becomes a person's faces: appearances counted, track mates added, taken faces
// removed. Returns nothing for a cluster of too few appearances.
std::optional<std::vector<int64_t>> claim_cluster(const index::EmbeddingStore& store,
                                                  std::vector<size_t> members,
                                                  std::span<const size_t> leftover_rows,
                                                  const TrackPositions& track_positions,
                                                  const ClusterFaces& faces,
                                                  std::unordered_set<size_t>& taken) {
  std::unordered_set<int64_t> tracks;
  size_t untracked = 0;
  for (size_t row : members) {
    if (auto track = track_of(faces, row)) {
      tracks.insert(*track);
    } else {
      ++untracked;
    }
  }
  if (tracks.size() + untracked < kMinClusterSize) return std::nullopt;

  // Only the leftovers of the cluster's tracks can be its mates: walking those, in leftover
  // order, instead of every leftover keeps the step linear in the faces of those tracks.
  std::vector<size_t> positions;
  for (int64_t track : tracks) {
    auto found = track_positions.find(track);
    if (found != track_positions.end()) {
      positions.insert(positions.end(), found->second.begin(), found->second.end());
    }
  }
  std::sort(positions.begin(), positions.end());
  std::vector<size_t> track_rows;
  track_rows.reserve(positions.size());
  for (size_t p : positions) track_rows.push_back(leftover_rows[p]);
  std::unordered_set<size_t> in_cluster(members.begin(), members.end());
  size_t pos = 0;
  while (auto mate = next_track_mate(track_rows, pos, in_cluster, tracks, faces)) {
    members.push_back(*mate);
    in_cluster.insert(*mate);
  }
  std::erase_if(members, [&](size_t row) { return !taken.insert(row).second; });
  std::sort(members.begin(), members.end());
  std::vector<int64_t> ids;
  ids.reserve(members.size());
  for (size_t row : members) ids.push_back(store.id(row));
  return ids;
}

}  // namespace

LinkGraph link_graph(const index::EmbeddingStore& store, std::span<const size_t> seeds,
                     std::span<const size_t> others, float link) {
  // Positions: the seeds, then the others. Each position's pairs are gathered once, when it is
  // first a frontier, against every position not yet gathered; so each pair is compared once.
  std::vector<size_t> rows(seeds.begin(), seeds.end());
  rows.insert(rows.end(), others.begin(), others.end());
  const auto first_other = static_cast<uint32_t>(seeds.size());
  std::vector<std::vector<LinkPair>> near(rows.size());
  std::vector<char> gathered(rows.size(), 0);
  std::vector<char> in_pool(rows.size(), 0);
  auto gather = [&](std::span<const uint32_t> frontier, std::span<const uint32_t> columns) {
    std::vector<std::vector<LinkPair>> found = par_link_pairs(store, rows, frontier, columns, link);
    for (size_t i = 0; i < frontier.size(); ++i) {
      for (const LinkPair& p : found[i]) near[p.position].push_back({frontier[i], p.dot});
      near[frontier[i]].insert(near[frontier[i]].end(), found[i].begin(), found[i].end());
    }
  };

  std::vector<uint32_t> frontier(seeds.size());
  for (uint32_t a = 0; a < first_other; ++a) frontier[a] = a;
  for (uint32_t a : frontier) in_pool[a] = 1;
  for (size_t pass = 0; pass < kExpansionPasses && !frontier.empty(); ++pass) {
    for (uint32_t a : frontier) gathered[a] = 1;
    std::vector<uint32_t> columns;
    for (uint32_t b = 0; b < rows.size(); ++b) {
      if (!gathered[b]) columns.push_back(b);
    }
    gather(frontier, columns);
    std::vector<uint32_t> found;
    for (uint32_t a : frontier) {
      for (const LinkPair& p : near[a]) {
        const uint32_t b = p.position;
        // The candidate's scale first, as the expansion has always compared.
        if (b < first_other || in_pool[b] ||
            index::store::similarity_of_dot(p.dot, store.scale(rows[b]), store.scale(rows[a])) <
                link) {
          continue;
        }
        in_pool[b] = 1;
        found.push_back(b);
      }
    }
    std::sort(found.begin(), found.end());
    frontier = std::move(found);
  }
  // The last pass's finds were never a frontier: only their pairs among themselves are missing.
  gather(frontier, {});

  LinkGraph graph;
  std::vector<uint32_t> members;
  for (uint32_t a = 0; a < rows.size(); ++a) {
    if (in_pool[a]) members.push_back(a);
  }
  std::sort(members.begin(), members.end(),
            [&](uint32_t a, uint32_t b) { return rows[a] < rows[b]; });
  std::vector<size_t> pool_position(rows.size(), 0);
  for (size_t i = 0; i < members.size(); ++i) {
    pool_position[members[i]] = i;
    graph.pool.push_back(rows[members[i]]);
  }
  graph.edges.resize(members.size());
  parallel_each(members.size(), [&](size_t i) {
    const size_t row = graph.pool[i];
    std::vector<std::pair<size_t, float>>& list = graph.edges[i];
    for (const LinkPair& p : near[members[i]]) {
      if (!in_pool[p.position]) continue;
      const size_t other = rows[p.position];
      // An edge's weight takes the lower row's scale first, in both of its lists.
      const float w =
          row < other
              ? index::store::similarity_of_dot(p.dot, store.scale(row), store.scale(other))
              : index::store::similarity_of_dot(p.dot, store.scale(other), store.scale(row));
      if (w >= link) list.emplace_back(pool_position[p.position], w);
    }
    std::sort(list.begin(), list.end());
  });
  return graph;
}

MinMean par_min_mean_similarity(std::span<const char> alive,
                                const std::vector<std::vector<float>>& vectors,
                                std::span<const float> sum, std::span<const float> norms,
                                size_t others) {
  const double divisor = static_cast<double>(std::max<size_t>(others, 1));
  auto lower = [](const MinMean& a, const MinMean& b) {
    if (!a.found) return b;
    if (!b.found) return a;
    const int32_t ka = index::store::total_order_key(a.value);
    const int32_t kb = index::store::total_order_key(b.value);
    if (ka != kb) return ka < kb ? a : b;
    return a.position <= b.position ? a : b;
  };
  return index::store::scan_arena().execute([&] {
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, vectors.size()), MinMean{},
        [&](const tbb::blocked_range<size_t>& r, MinMean best) {
          for (size_t m = r.begin(); m < r.end(); ++m) {
            if (!alive[m]) continue;
            const auto mean = static_cast<float>((dot(vectors[m], sum) - norms[m]) / divisor);
            best = lower(best, MinMean{true, m, mean});
          }
          return best;
        },
        lower);
  });
}

std::optional<std::vector<size_t>> next_refined_cluster(
    std::vector<std::vector<size_t>>::const_iterator& it,
    std::vector<std::vector<size_t>>::const_iterator end, const index::EmbeddingStore& store,
    const std::unordered_set<size_t>& seeds, float min_mean) {
  while (it != end) {
    const std::vector<size_t>& rows = *it++;
    if (rows.size() < kMinClusterSize) continue;
    if (std::none_of(rows.begin(), rows.end(), [&](size_t r) { return seeds.contains(r); })) {
      continue;
    }
    std::vector<std::vector<float>> vectors;
    std::vector<float> norms;
    std::vector<float> sum(store.dim(), 0.0f);
    for (size_t row : rows) {
      vectors.push_back(store.vector_of(row));
      norms.push_back(static_cast<float>(dot(vectors.back(), vectors.back())));
      for (size_t k = 0; k < sum.size(); ++k) sum[k] += vectors.back()[k];
    }
    std::vector<char> alive(rows.size(), 1);
    size_t count = rows.size();
    while (count > 2) {
      const MinMean lowest = par_min_mean_similarity(alive, vectors, sum, norms, count - 1);
      if (!lowest.found || lowest.value >= min_mean) break;
      alive[lowest.position] = 0;
      for (size_t k = 0; k < sum.size(); ++k) sum[k] -= vectors[lowest.position][k];
      --count;
    }
    if (count < kMinClusterSize) continue;
    std::vector<size_t> kept;
    for (size_t m = 0; m < rows.size(); ++m) {
      if (alive[m]) kept.push_back(rows[m]);
    }
    return kept;
  }
  return std::nullopt;
}

std::optional<size_t> next_track_mate(std::span<const size_t> leftover_rows, size_t& pos,
                                      const std::unordered_set<size_t>& members,
                                      const std::unordered_set<int64_t>& tracks,
                                      const ClusterFaces& faces) {
  while (pos < leftover_rows.size()) {
    const size_t row = leftover_rows[pos++];
    if (members.contains(row)) continue;
    const std::optional<int64_t> track = track_of(faces, row);
    if (track && tracks.contains(*track)) return row;
  }
  return std::nullopt;
}

std::vector<std::vector<int64_t>> cluster_new_people(const index::EmbeddingStore& store,
                                                     std::span<const size_t> leftover_rows,
                                                     const ClusterFaces& faces, float link,
                                                     const StepDone& step_done) {
  auto done = [&](std::string_view step) {
    if (step_done) step_done(step);
  };
  std::vector<size_t> seeds;
  std::vector<size_t> others;
  for (size_t row : leftover_rows) {
    const ClusterFace* f = face_of(faces, row);
    (f && !f->grouped ? seeds : others).push_back(row);
  }
  if (seeds.empty()) return {};

  const LinkGraph graph = link_graph(store, seeds, others, link);
  const std::vector<size_t>& pool = graph.pool;
  done("expansion and edges");
  const std::vector<size_t> labels = propagate_labels(graph.edges);
  done("label propagation");

  std::vector<std::vector<size_t>> by_label(pool.size());
  for (size_t i = 0; i < pool.size(); ++i) by_label[labels[i]].push_back(pool[i]);
  std::erase_if(by_label, [](const std::vector<size_t>& c) { return c.empty(); });

  const std::unordered_set<size_t> seed_set(seeds.begin(), seeds.end());
  std::vector<std::vector<size_t>> kept;
  auto it = by_label.cbegin();
  while (auto cluster =
             next_refined_cluster(it, by_label.cend(), store, seed_set, link - kTrimMargin)) {
    kept.push_back(std::move(*cluster));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.front() < b.front(); });

  TrackPositions track_positions;
  for (size_t p = 0; p < leftover_rows.size(); ++p) {
    if (auto track = track_of(faces, leftover_rows[p])) track_positions[*track].push_back(p);
  }
  std::vector<std::vector<int64_t>> out;
  std::unordered_set<size_t> taken;
  for (std::vector<size_t>& members : kept) {
    if (auto ids = claim_cluster(store, std::move(members), leftover_rows, track_positions, faces,
                                 taken)) {
      out.push_back(std::move(*ids));
    }
  }
  done("trimming");
  return out;
}

}  // namespace lumetra::faces::group
