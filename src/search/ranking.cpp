#include "search/ranking.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "base/siphash.h"

namespace lumetra::index::search {

namespace {

bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// The element ⌊n/2⌋ of the ascending order, found by selection. `values` must not be empty.
float upper_median(std::span<float> values) {
  auto middle = values.begin() + static_cast<ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end(), total_less);
  return *middle;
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
  std::vector<ScoredHit> take() { return std::move(hits_); }

 private:
  std::unordered_map<int64_t, size_t> slot_;
  std::vector<ScoredHit> hits_;
};

// The raw scan over the query's first dim() values only: they alone set the query's scale.
std::vector<float> raw_scores(std::span<const float> query, const EmbeddingStore& store) {
  return store.score_all(query.first(std::min(query.size(), store.dim())));
}

ScoreStats stats_of(const EmbeddingStore& store, std::span<const float> raw, bool text,
                    const ScoreStats& prior) {
  GroupScores group = group_scores(store, raw, text);
  return robust_stats(group.scores, group.files, prior);
}

}  // namespace

GroupScores group_scores(const EmbeddingStore& store, std::span<const float> raw, bool text) {
  GroupScores group;
  bool any = false;
  int64_t last_owner = 0;
  for (size_t row = 0; row < store.rows(); ++row) {
    if (!store.live(row) || store.text(row) != text) continue;
    group.scores.push_back(raw[row]);
    if (!any || store.file_id(row) != last_owner) ++group.files;
    any = true;
    last_owner = store.file_id(row);
  }
  return group;
}

ScoreStats robust_stats(std::span<float> scores, size_t files, const ScoreStats& prior) {
  if (scores.empty()) return prior;
  const float median = upper_median(scores);
  for (float& s : scores) s = std::fabs(s - median);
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

std::vector<ScoredHit> rank_text_vector(std::span<const float> query, const EmbeddingStore& store,
                                        AllowedFiles allowed) {
  const std::vector<float> raw = raw_scores(query, store);
  const ScoreStats visual = stats_of(store, raw, false, kTextVisualPrior);
  const ScoreStats document = stats_of(store, raw, true, kTextDocumentPrior);
  BestPerFile best;
  for (size_t row = 0; row < store.rows(); ++row) {
    if (!store.live(row) || !admitted(allowed, store.file_id(row))) continue;
    const float score = robust_score(raw[row], store.text(row) ? document : visual);
    if (score < kAnchorScore) continue;
    best.offer(store.file_id(row), store.id(row), score);
  }
  std::vector<ScoredHit> hits = best.take();
  if (hits.empty()) return hits;
  float top = hits.front().score;
  for (const ScoredHit& hit : hits) top = std::max(top, hit.score);
  const float cut = std::max(0.5f * top, kAnchorScore);
  std::erase_if(hits, [&](const ScoredHit& hit) { return hit.score < cut; });
  sort_hits_desc(hits);
  return hits;
}

std::vector<ScoredHit> rank_by_vector(std::span<const float> query, const EmbeddingStore& store,
                                      bool group, std::optional<int64_t> excluded,
                                      AllowedFiles allowed) {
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

}  // namespace lumetra::index::search
