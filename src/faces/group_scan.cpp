#include "faces/group_scan.h"

#include <algorithm>

namespace lumetra::faces::group {
namespace {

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
