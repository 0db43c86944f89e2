// Deciding the faces that are on no person against the known people, the step of a grouping run
// between loading the faces and clustering the leftovers: each person's reference faces are
// picked, every unassigned face is scored against them (put on a person, suggested for a named
// person, or nothing) and the faces of one video track are then decided as a whole.
//
// Thread contract: assign_known_people runs under the read side of "face lock", which the caller
// holds for the whole call; the store is only read. The scoring runs on the store's scan pool, and
// the result does not depend on how that pool schedules it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "faces/group_scan.h"
#include "library/grouping_steps.h"
#include "library/store.h"

namespace lumetra::faces::group {

// One face as a grouping run reads it from `faces` (people::load_grouping_input).
using index::people::GroupFace;

// A face of the run with its row in the face store.
struct StoredFace {
  GroupFace face;
  size_t row = 0;
};

// The faces, in their order, that have a live row in the store (`rows_by_id` is
// EmbeddingStore::index_by_id); a face without a loaded vector takes no part in grouping.
std::vector<StoredFace> faces_in_store(std::span<const GroupFace> faces,
                                       const std::unordered_map<int64_t, size_t>& rows_by_id);

struct KnownPeopleOutcome {
  // One per person with at least one face in `faces`, by ascending person id; `refs` (never
  // empty) are the person's picked reference rows: the user's placements first, near copies
  // skipped, at most 12. Their face ids (EmbeddingStore::id) are what a run compares with the
  // stored references and writes with people::write_person_refs.
  std::vector<PersonCandidate> people;
  // The faces on no person, in the order of `faces` (ascending id), as their store rows ...
  std::vector<size_t> unassigned_rows;
  // ... and one outcome for each, after the faces of each track were decided together.
  std::vector<FaceOutcome> outcomes;
  // The rows of `unassigned_rows` whose outcome is not an assignment, in that order: what the
  // clustering of new people starts from.
  std::vector<size_t> leftover_rows;
};

// The scores of the faces one scoring compared, with the people they were compared against, so
// that the next scoring compares a face only with the people whose references changed since.
// A face is taken from here only when its vector and rejections are the ones remembered and
// neither its best person nor the holder of its second score changed; a person is unchanged
// when its reference rows hold the remembered face ids and vectors. Scores are exact, so what
// the memo gives is what a full scoring would. Not thread-safe: one scoring at a time.
struct ScoreMemo {
  struct Person {
    std::vector<int64_t> ref_ids;
    std::vector<int8_t> values;  // the references' values, back to back
    std::vector<float> scales;

    bool operator==(const Person&) const = default;
  };
  struct Face {
    std::vector<int8_t> values;
    float scale = 0.0f;
    std::vector<int64_t> rejected;  // ascending
    FaceScores scores;
  };

  std::map<int64_t, Person> people;
  std::unordered_map<int64_t, Face> faces;
};

// Decides every face of `faces` that is on no person against the people of the other faces.
// `faces` are the run's faces that have a store row (faces_in_store), in ascending id order;
// `named_people` the ids of the people with a name; `rejections` the (face id, person id) pairs
// the user refused: a face is never put on, nor suggested for, a person it was rejected for.
//
// A person's reference candidates are its faces, keyed by index::reference_key. A face goes to
// its best person (the highest similarity to a reference; the lower id on equal scores) when that
// reaches `thresholds.assign` and leads the second best by `thresholds.margin`; otherwise a named
// best person at `thresholds.suggest` or more is suggested; otherwise nothing. The faces of a
// track that were assigned decide it: one person takes every unassigned face of the track; two or
// more leave the whole track with nothing; with none, only the best suggestion stays (the later
// face on equal scores). Whether a face is `grouped` plays no part: every unassigned face is
// decided in every run. `thresholds.link` is not read here; it belongs to the clustering of the
// leftovers. Cannot fail.
// With a `memo`, the faces it still holds are compared only with the people that changed, and
// the memo is left holding this scoring.
KnownPeopleOutcome assign_known_people(const index::EmbeddingStore& store,
                                       std::span<const StoredFace> faces,
                                       const std::unordered_set<int64_t>& named_people,
                                       std::span<const std::pair<int64_t, int64_t>> rejections,
                                       const Thresholds& thresholds, ScoreMemo* memo = nullptr);

}  // namespace lumetra::faces::group
