#include "faces/group_cluster.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>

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

// The fewest positions whose neighbours are computed together when the graph is not kept.
constexpr size_t kMinVisitBlock = 32;
// Neighbour entries computed together for one block of visits: 4 MiB, so that the visits find
// them in the cache the scan pool wrote them to.
constexpr size_t kBatchEntries = size_t{1} << 19;

// Decides a winner from its totals only when they are far enough apart that the rounding of the
// double sums cannot matter (relative to a position's whole weight).
constexpr double kMarginGuard = 1e-9;

// Positions whose neighbours are computed together, and those neighbours.
struct Batch {
  std::vector<uint32_t> positions;
  NeighbourLists lists;

  // Chooses the positions of [i0, i1) that `wanted` accepts.
  template <typename Wanted>
  void choose(size_t i0, size_t i1, Wanted wanted) {
    positions.clear();
    for (size_t i = i0; i < i1; ++i) {
      if (wanted(i)) positions.push_back(static_cast<uint32_t>(i));
    }
  }
};

// Every position's neighbours, gathered from each pair's one comparison, when the graph has at
// most `budget` entries (each pair is in two lists); nothing otherwise, known as soon as the pairs
// found pass half the budget. A position's neighbours are its earlier ones, then its later ones,
// each in ascending position: two lists, so that no list is copied into another, and the graph
// takes no more memory than its entries while it is put together.
struct Graph {
  std::vector<std::vector<Neighbour>> earlier;
  std::vector<std::vector<Neighbour>> later;
};

std::optional<Graph> whole_graph(const index::EmbeddingStore& store, std::span<const size_t> pool,
                                 float link, size_t budget) {
  std::optional<std::vector<std::vector<Neighbour>>> later =
      par_later_neighbours(store, pool, link, budget / 2);
  if (!later) return std::nullopt;
  const size_t n = pool.size();
  std::vector<size_t> sizes(n, 0);
  for (const std::vector<Neighbour>& own : *later) {
    for (const Neighbour& b : own) ++sizes[b.position];
  }
  std::vector<std::vector<Neighbour>> earlier(n);
  for (size_t a = 0; a < n; ++a) earlier[a].reserve(sizes[a]);
  for (size_t a = 0; a < n; ++a) {
    for (const Neighbour& b : (*later)[a]) {
      earlier[b.position].push_back({static_cast<uint32_t>(a), b.weight});
    }
  }
  return Graph{std::move(earlier), std::move(*later)};
}

// The label propagation's state. A visit records how far its winner led (`margin`); each change
// of a neighbour's label since then adds to `slack` the most it can have cut that lead (the
// neighbour's weight, once for leaving the winner and once for joining another label). While
// the slack is 0, or below the margin, a visit would keep the winner, so it is skipped.
class Propagation {
 public:
  explicit Propagation(size_t n)
      : labels_(n),
        carriers_(n, 1),
        margin_(n, 0.0),
        slack_(n, kUnvisited),
        weight_(n, 0.0),
        seen_(n, 0) {
    for (size_t i = 0; i < n; ++i) labels_[i] = static_cast<uint32_t>(i);
  }

  bool needs_visit(size_t i) const { return slack_[i] != 0.0 && !(slack_[i] < margin_[i]); }

  // Position i takes the label its neighbours carry with the largest total, the smallest label
  // on equal totals; returns whether its label changed. Its neighbours are those of `earlier`,
  // then those of `later`.
  bool visit(size_t i, std::span<const Neighbour> earlier, std::span<const Neighbour> later) {
    slack_[i] = 0.0;
    unvisited_ = std::max(unvisited_, i + 1);
    if (earlier.empty() && later.empty()) {
      margin_[i] = kUnvisited;
      return false;
    }
    // A label that one position alone carries totals that neighbour's weight, and is ranked at
    // once. The others add up per label in neighbour order, a run of one label in a register.
    Ranking top;
    double whole = 0.0;
    carried_.clear();
    uint32_t current = kNoLabel;
    double run = 0.0;
    for (const std::span<const Neighbour> part : {earlier, later}) {
      for (const Neighbour& nb : part) {
        const uint32_t label = labels_[nb.position];
        if (carriers_[label] == 1) {
          top.add(label, nb.weight);
          whole += nb.weight;
          continue;
        }
        if (label != current) {
          if (current != kNoLabel) weight_[current] = run;
          current = label;
          if (!seen_[label]) {
            seen_[label] = 1;
            carried_.push_back(label);
          }
          run = weight_[label];
        }
        run += nb.weight;
      }
    }
    if (current != kNoLabel) weight_[current] = run;
    for (uint32_t label : carried_) {
      whole += weight_[label];
      top.add(label, weight_[label]);
      weight_[label] = 0.0;
      seen_[label] = 0;
    }
    margin_[i] = top.best_weight - top.second - kMarginGuard * whole;
    const uint32_t from = labels_[i];
    if (top.best == from) return false;
    labels_[i] = top.best;
    --carriers_[from];
    ++carriers_[top.best];
    for (const std::span<const Neighbour> part : {earlier, later}) {
      for (const Neighbour& nb : part) {
        // A neighbour on the new label only gains; one on the old label can lose twice. One not
        // visited yet is visited anyway, as are all the positions from `unvisited_` on: the
        // lists ascend, so the rest of this one needs nothing.
        if (nb.position >= unvisited_) break;
        const uint32_t theirs = labels_[nb.position];
        if (theirs != top.best && slack_[nb.position] != kUnvisited) {
          slack_[nb.position] += (theirs == from ? 2.0 : 1.0) * nb.weight;
        }
      }
    }
    return true;
  }

  std::vector<size_t> take_labels() const { return {labels_.begin(), labels_.end()}; }

 private:
  static constexpr double kUnvisited = std::numeric_limits<double>::infinity();
  static constexpr uint32_t kNoLabel = std::numeric_limits<uint32_t>::max();

  // The label with the largest total (the smallest on equal totals) and the largest total of
  // the others, over labels added once each.
  struct Ranking {
    bool any = false;
    uint32_t best = 0;
    double best_weight = 0.0;
    double second = 0.0;

    void add(uint32_t label, double weight) {
      if (!any || weight > best_weight || (weight == best_weight && label < best)) {
        if (any) second = std::max(second, best_weight);
        any = true;
        best = label;
        best_weight = weight;
      } else {
        second = std::max(second, weight);
      }
    }
  };

  std::vector<uint32_t> labels_;
  // Positions are first visited in ascending order, all of them: from here on none has been yet.
  size_t unvisited_ = 0;
  std::vector<uint32_t> carriers_;  // per label, the positions that carry it
  std::vector<double> margin_;
  std::vector<double> slack_;
  std::vector<double> weight_;
  std::vector<char> seen_;
  std::vector<uint32_t> carried_;
};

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

std::vector<size_t> expand_pool(const index::EmbeddingStore& store, std::span<const size_t> seeds,
                                std::span<const size_t> others, float link) {
  std::vector<size_t> pool(seeds.begin(), seeds.end());
  std::vector<size_t> frontier = pool;
  std::vector<size_t> left(others.begin(), others.end());
  for (size_t pass = 0; pass < kExpansionPasses && !frontier.empty() && !left.empty(); ++pass) {
    const std::vector<char> linked = par_linked(store, left, frontier, link);
    std::vector<size_t> found;
    std::vector<size_t> rest;
    for (size_t k = 0; k < left.size(); ++k) (linked[k] ? found : rest).push_back(left[k]);
    pool.insert(pool.end(), found.begin(), found.end());
    frontier = std::move(found);
    left = std::move(rest);
  }
  std::sort(pool.begin(), pool.end());
  return pool;
}

std::vector<size_t> propagate_labels(const index::EmbeddingStore& store,
                                     std::span<const size_t> pool, float link, size_t budget) {
  const size_t n = pool.size();
  Propagation state(n);
  std::optional<Graph> graph = whole_graph(store, pool, link, budget);
  const bool whole = graph.has_value();
  // With the whole graph, a position's earlier neighbours and `kept` its later ones; without it,
  // `kept` holds the lists kept between iterations, whole.
  const std::vector<std::vector<Neighbour>> earlier =
      whole ? std::move(graph->earlier) : std::vector<std::vector<Neighbour>>();
  std::vector<std::vector<Neighbour>> kept =
      whole ? std::move(graph->later) : std::vector<std::vector<Neighbour>>(n);
  graph.reset();
  std::vector<char> is_kept(n, whole ? 1 : 0);
  // Without the whole graph: the positions of a block have their neighbours computed together,
  // the next block's on the scan pool while this one's are visited (each within a cache-sized
  // share of the budget), and lists short enough that every position's would fit in half the
  // budget are kept for later iterations while they do.
  const size_t half = budget / 2;
  const size_t short_list = n == 0 ? 0 : half / n;
  const size_t block =
      whole
          ? std::max<size_t>(n, 1)
          : std::max(kMinVisitBlock, std::min(short_list, kBatchEntries / std::max<size_t>(n, 1)));
  size_t kept_entries = 0;
  Batch batches[2];
  auto select = [&](size_t i0, Batch& b) {
    b.choose(i0, std::min(n, i0 + block),
             [&](size_t i) { return !is_kept[i] && state.needs_visit(i); });
  };
  auto scan = [&](Batch& b) { par_pool_neighbours(store, pool, b.positions, link, b.lists); };
  tbb::task_group ahead;
  NeighbourLists single;
  for (size_t iteration = 0; iteration < kLabelIterations; ++iteration) {
    bool changed = false;
    select(0, batches[0]);
    scan(batches[0]);
    for (size_t i0 = 0, k = 0; i0 < n; i0 += block, ++k) {
      // The next block's positions are chosen before this block's visits; one that needs a visit
      // only after them has its neighbours computed when it is reached.
      Batch& now = batches[k % 2];
      Batch& next_batch = batches[(k + 1) % 2];
      const bool more = i0 + block < n;
      if (more) {
        select(i0 + block, next_batch);
        index::store::scan_arena().execute([&] { ahead.run([&] { scan(next_batch); }); });
      }
      size_t next = 0;
      for (size_t i = i0; i < std::min(n, i0 + block); ++i) {
        const bool in_batch = next < now.positions.size() && now.positions[next] == i;
        if (in_batch) ++next;
        // A change earlier in this block can make a position need a visit it had not needed.
        if (!state.needs_visit(i)) continue;
        std::span<const Neighbour> before;
        std::span<const Neighbour> list;
        if (is_kept[i]) {
          if (whole) before = earlier[i];
          list = kept[i];
        } else if (in_batch) {
          list = now.lists[next - 1];
        } else {
          const uint32_t one[] = {static_cast<uint32_t>(i)};
          par_pool_neighbours(store, pool, one, link, single);
          list = single[0];
        }
        changed = state.visit(i, before, list) || changed;
        if (!is_kept[i] && list.size() <= short_list && kept_entries + list.size() <= half) {
          kept_entries += list.size();
          kept[i].assign(list.begin(), list.end());
          is_kept[i] = 1;
        }
      }
      if (more) index::store::scan_arena().execute([&] { ahead.wait(); });
    }
    if (!changed) break;
  }
  return state.take_labels();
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
                                                     const StepDone& step_done, size_t budget) {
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

  const std::vector<size_t> pool = expand_pool(store, seeds, others, link);
  done("expansion");
  const std::vector<size_t> labels = propagate_labels(store, pool, link, budget);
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
