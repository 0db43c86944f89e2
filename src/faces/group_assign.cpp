/*
 * Turns the stored faces of a run into reference sets for the known people and one outcome for
 * each face on no person. assign_known_people first splits the faces, then has the unassigned ones
 * scored and decided one by one, and last lets each track overrule its members. The unassigned
 * faces, their rows and their outcomes share one order, and the track lists and leftovers are
 * positions in it. With a memo, scores_with_memo repeats only the comparisons whose inputs changed
 * and then replaces the memo's content, so later calls depend on what the last one left there.
 */
#include "faces/group_assign.h"

#include <algorithm>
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
    // Members with a suggestion or nothing are taken along: nothing, person 1, suggestion becomes
    // person 1 three times. Only kind and person change, the score stays the face's own.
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
      // With >= the later face wins a tie: scores 0.50, 0.50 and 0.45 keep the second.
      if (!kept || index::store::total_order_key(outcomes[i].score) >=
                       index::store::total_order_key(outcomes[*kept].score)) {
        kept = i;
      }
    }
  }
  for (size_t i : members) {
    // An empty `kept` equals no index, so a split track, or one without suggestions, is cleared
    // completely.
    if (i != kept) outcomes[i] = FaceOutcome{};
  }
}

// Copies the ids and vectors instead of keeping row numbers, so the comparison still works when
// the store's rows have changed. The order of the references counts too: the same ones in another
// order make a changed person.
ScoreMemo::Person memo_person(const index::EmbeddingStore& store, const PersonCandidate& p) {
  ScoreMemo::Person out;
  for (size_t row : p.refs) {
    out.ref_ids.push_back(store.id(row));
    std::span<const int8_t> v = store.row_values(row);
    out.values.insert(out.values.end(), v.begin(), v.end());
    out.scales.push_back(store.scale(row));
  }
  return out;
}

// The scores of every face of `unassigned` over `people`: from `memo` and the people that
// changed where it can, from a full comparison elsewhere; `memo` then holds them.
std::vector<FaceScores> scores_with_memo(
    const index::EmbeddingStore& store, std::span<const FaceToScore> unassigned,
    std::span<const PersonCandidate> people,
    const std::vector<const std::unordered_set<int64_t>*>& rejected, ScoreMemo& memo) {
  std::map<int64_t, ScoreMemo::Person> now;
  std::vector<PersonCandidate> changed;
  for (const PersonCandidate& p : people) {
    ScoreMemo::Person key = memo_person(store, p);
    auto found = memo.people.find(p.person_id);
    // People new to the memo count as changed. A person who is gone appears in neither list and is
    // caught by `stands` below.
    if (found == memo.people.end() || found->second != key) changed.push_back(p);
    now.emplace(p.person_id, std::move(key));
  }
  // A remembered score stands only while its person does.
  auto stands = [&](int64_t person) {
    auto was = memo.people.find(person);
    auto is = now.find(person);
    return was != memo.people.end() && is != now.end() && was->second == is->second;
  };

  std::vector<ScoreMemo::Face> faces(unassigned.size());
  std::vector<size_t> full;
  std::vector<size_t> partial;
  for (size_t i = 0; i < unassigned.size(); ++i) {
    ScoreMemo::Face& f = faces[i];
    std::span<const int8_t> v = store.row_values(unassigned[i].row);
    f.values.assign(v.begin(), v.end());
    f.scale = store.scale(unassigned[i].row);
    if (rejected[i]) {
      f.rejected.assign(rejected[i]->begin(), rejected[i]->end());
      // A set has no fixed order, so the ids are sorted to make equal sets compare equal.
      std::sort(f.rejected.begin(), f.rejected.end());
    }
    auto found = memo.faces.find(unassigned[i].face_id);
    // Only the best and second scores are remembered, so both holders must be unchanged. Take 0.9
    // for A, 0.8 for B and 0.7 for C: if B falls to 0.2, the second score should be C's 0.7, which
    // was not kept, and only a full comparison finds it. If C changes instead, its new score can
    // simply be merged in.
    const bool usable =
        found != memo.faces.end() && found->second.values == f.values &&
        found->second.scale == f.scale && found->second.rejected == f.rejected &&
        (!found->second.scores.has_best || stands(found->second.scores.best)) &&
        (!found->second.scores.second_by || stands(*found->second.scores.second_by));
    if (usable) {
      f.scores = found->second.scores;
      partial.push_back(i);
    } else {
      full.push_back(i);
    }
  }

  auto score = [&](const std::vector<size_t>& which, std::span<const PersonCandidate> against) {
    std::vector<size_t> rows;
    std::vector<const std::unordered_set<int64_t>*> rejected_of;
    for (size_t i : which) {
      rows.push_back(unassigned[i].row);
      rejected_of.push_back(rejected[i]);
    }
    return par_face_scores(store, rows, against, rejected_of);
  };
  const std::vector<FaceScores> fresh = score(full, people);
  // Results come back in the order of the positions passed in, so fresh[k] belongs to the face at
  // full[k].
  for (size_t k = 0; k < full.size(); ++k) faces[full[k]].scores = fresh[k];
  if (!changed.empty() && !partial.empty()) {
    const std::vector<FaceScores> added = score(partial, changed);
    for (size_t k = 0; k < partial.size(); ++k) {
      ScoreMemo::Face& f = faces[partial[k]];
      // No person is counted twice here, because a usable face has neither its best nor its second
      // holder among the changed people.
      f.scores = merge_scores(f.scores, added[k]);
    }
  }

  std::vector<FaceScores> out;
  out.reserve(faces.size());
  // Starting empty drops the faces that are no longer unassigned. Each score is copied out before
  // its face is moved into the memo.
  memo.faces.clear();
  for (size_t i = 0; i < faces.size(); ++i) {
    out.push_back(faces[i].scores);
    memo.faces.emplace(unassigned[i].face_id, std::move(faces[i]));
  }
  // Replaced last, since the tests for changed people and for `stands` need the people of the
  // scoring before.
  memo.people = std::move(now);
  return out;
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
                                       const Thresholds& thresholds, ScoreMemo* memo) {
  KnownPeopleOutcome out;

  // The ordered map is what gives the people in ascending id.
  std::map<int64_t, Candidates> candidates;
  for (const StoredFace& f : faces) {
    if (!f.face.person_id) continue;
    candidates[*f.face.person_id].emplace_back(
        f.row, index::reference_key(f.face.quality, f.face.user_assigned));
  }
  auto next = candidates.cbegin();
  // Each call moves `next` on, and an empty result ends the loop.
  while (auto person = next_person_references(next, candidates.cend(), store, named_people)) {
    out.people.push_back(std::move(*person));
  }

  std::vector<FaceToScore> unassigned;
  std::map<int64_t, std::vector<size_t>> tracks;
  for (const StoredFace& f : faces) {
    if (f.face.person_id) continue;
    // The size before the push is the position this face is about to get, and so also the index of
    // its outcome.
    if (f.face.track_id) tracks[*f.face.track_id].push_back(unassigned.size());
    unassigned.push_back(FaceToScore{f.row, f.face.id});
    out.unassigned_rows.push_back(f.row);
  }

  std::unordered_map<int64_t, std::unordered_set<int64_t>> rejected;
  for (const auto& [face_id, person_id] : rejections) rejected[face_id].insert(person_id);

  if (memo) {
    const std::vector<FaceScores> scores =
        scores_with_memo(store, unassigned, out.people, rejections_of(unassigned, rejected), *memo);
    // Names and thresholds come in only here, after the scores, so changing them never makes
    // remembered scores stale.
    out.outcomes = decide_all(scores, out.people, thresholds);
  } else {
    out.outcomes = par_score_faces(store, unassigned, out.people, rejected, thresholds);
  }
  // Must run before the leftovers are collected, because it can turn an assignment into nothing
  // and the other way round. Suggested faces are leftovers as well.
  for (const auto& [track, members] : tracks) decide_track(members, out.outcomes);

  for (size_t i = 0; i < unassigned.size(); ++i) {
    if (out.outcomes[i].kind != Kind::kAssign) out.leftover_rows.push_back(unassigned[i].row);
  }
  return out;
}

}  // namespace lumetra::faces::group
