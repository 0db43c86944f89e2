#include "faces/group_assign.h"

#include <map>

#include "library/person_refs.h"

namespace lumetra::faces::group {
namespace {

using Kind = FaceOutcome::Kind;

// Decides the unassigned faces of one track together; `members` are their positions in
// `outcomes`, in unassigned-list order.
void decide_track(std::span<const size_t> members, std::vector<FaceOutcome>& outcomes) {
  std::optional<int64_t> person;
  bool several = false;
  for (size_t i : members) {
    if (outcomes[i].kind != Kind::kAssign) continue;
    if (!person) {
      person = outcomes[i].person_id;
    } else if (*person != outcomes[i].person_id) {
      several = true;
    }
  }
  if (person && !several) {
    for (size_t i : members) {
      outcomes[i].kind = Kind::kAssign;
      outcomes[i].person_id = *person;
    }
    return;
  }
  // No person, or a track split between people: at most one suggestion survives, and only when
  // nobody was assigned.
  std::optional<size_t> kept;
  if (!person) {
    for (size_t i : members) {
      if (outcomes[i].kind != Kind::kSuggest) continue;
      if (!kept || index::store::total_order_key(outcomes[i].score) >=
                       index::store::total_order_key(outcomes[*kept].score)) {
        kept = i;
      }
    }
  }
  for (size_t i : members) {
    if (i != kept) outcomes[i] = FaceOutcome{};
  }
}

}  // namespace

std::vector<StoredFace> faces_in_store(std::span<const GroupFace> faces,
                                       const std::unordered_map<int64_t, size_t>& rows_by_id) {
  std::vector<StoredFace> out;
  out.reserve(faces.size());
  for (const GroupFace& face : faces) {
    auto found = rows_by_id.find(face.id);
    if (found != rows_by_id.end()) out.push_back(StoredFace{face, found->second});
  }
  return out;
}

KnownPeopleOutcome assign_known_people(const index::EmbeddingStore& store,
                                       std::span<const StoredFace> faces,
                                       const std::unordered_set<int64_t>& named_people,
                                       std::span<const std::pair<int64_t, int64_t>> rejections,
                                       const Thresholds& thresholds) {
  KnownPeopleOutcome out;

  std::map<int64_t, Candidates> candidates;
  for (const StoredFace& f : faces) {
    if (!f.face.person_id) continue;
    candidates[*f.face.person_id].emplace_back(
        f.row, index::reference_key(f.face.quality, f.face.user_assigned));
  }
  auto next = candidates.cbegin();
  while (auto person = next_person_references(next, candidates.cend(), store, named_people)) {
    out.people.push_back(std::move(*person));
  }

  std::vector<FaceToScore> unassigned;
  std::map<int64_t, std::vector<size_t>> tracks;
  for (const StoredFace& f : faces) {
    if (f.face.person_id) continue;
    if (f.face.track_id) tracks[*f.face.track_id].push_back(unassigned.size());
    unassigned.push_back(FaceToScore{f.row, f.face.id});
    out.unassigned_rows.push_back(f.row);
  }

  std::unordered_map<int64_t, std::unordered_set<int64_t>> rejected;
  for (const auto& [face_id, person_id] : rejections) rejected[face_id].insert(person_id);

  out.outcomes = par_score_faces(store, unassigned, out.people, rejected, thresholds);
  for (const auto& [track, members] : tracks) decide_track(members, out.outcomes);

  for (size_t i = 0; i < unassigned.size(); ++i) {
    if (out.outcomes[i].kind != Kind::kAssign) out.leftover_rows.push_back(unassigned[i].row);
  }
  return out;
}

}  // namespace lumetra::faces::group
