// A grouping run: the one code path that puts faces on people by itself. It gives rescued names
// back to the faces indexing found again, loads the faces, decides every face on no person
// against the known people (group_assign.h), clusters what is left into new unnamed people
// (group_cluster.h), writes what changed in one transaction and refreshes the people's reference
// faces. The reading and writing are the library's (library/grouping_steps.h); this file keeps the
// computing and the order.
//
// Thread contract: run_grouping may be called from any thread; runs are serialised by the
// process-wide "grouping lock", the outermost lock of a run. Lock order:
//   "grouping lock" → "index lock" | "face lock"
// "index lock" and "face lock" are never held together by a run. The other helpers are pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "faces/group_assign.h"
#include "faces/group_cluster.h"
#include "faces/track.h"
#include "library/grouping_steps.h"
#include "library/person_refs.h"
#include "library/search_index.h"

namespace lumetra::faces::group {

// A new suggestion whose score is this close to the stored one, for the same person, is unchanged.
inline constexpr float kSuggestionTolerance = 0.0001f;

using index::people::StoredRefs;

// The people with picked references (face ids ascending) that are not `touched` and whose picked
// ids differ from the stored ones (or who have none stored), with their picked ids, in the order
// of `picked`. Each step is next_changed_refs.
std::optional<index::PersonRefs> next_changed_refs(std::span<const index::PersonRefs> picked,
                                                   size_t& pos,
                                                   const std::unordered_set<int64_t>& touched,
                                                   const StoredRefs& stored);
std::vector<index::PersonRefs> collect_changed_refs(std::span<const index::PersonRefs> picked,
                                                    const std::unordered_set<int64_t>& touched,
                                                    const StoredRefs& stored);

// Hooks for tests and benchmarks: `after_compute` runs once the run has decided everything and
// released "face lock", before the write step takes "index lock", once per round; `step_done`
// is called as each step of each round ends, with "rescued names", "load", "scoring", the steps of
// cluster_new_people, "write" and "references"; `before_scoring` runs as each round's scoring
// begins, with the scores the run starts from (ScoreMemo).
struct GroupingHooks {
  std::function<void()> after_compute;
  StepDone step_done;
  std::function<void(const ScoreMemo&)> before_scoring;
};

// Regroups the faces of the active tier; `now_ms` becomes the created_at of every person the run
// creates. Steps, each under its own lock: rescued names (their own committed transaction, in
// rescued-row order, candidates by face id), the load (four queries), the computation under the
// read side of "face lock" only, the write (one transaction; every face update requires
// person_id IS NULL, so a face the user placed meanwhile is left alone, and a new person none of
// whose faces could be taken is deleted again), then the references: a rebuild for the people
// the write touched (also with an empty list) and the picked references of the others where they
// changed. A write that put faces on people changes their references, so the run then decides
// again (load, computation, write and references; a round is repeated until its write puts no
// face on anybody), and a run right after it, with nothing changed, writes nothing. The scores of
// the last computation are kept with the library (SearchIndex::grouping_memo) for the next one,
// which compares a face only with the people whose references changed (group_assign.h,
// ScoreMemo). Faces without a loaded vector take no part. Counts, summed over the rounds:
// `assigned` faces put on existing people, `suggested` suggestions written (clearing a suggestion
// is not counted), `created` new people kept. A run that reaches the stored decisions writes
// nothing and returns (0, 0, 0). A run abandoned by an exception does not block later runs.
// Errors: AppError::PeopleOff (nothing done); AppError::Database (after the damage rule) of the
// step that failed: the rescued names stay once committed, the write's rows once committed. A
// write whose person a concurrent merge deleted fails its foreign key and rolls back; the next
// run decides again. A step that throws inside its lock (out of memory included) ends the run
// with AppError::Io (ENOMEM, or the exception's text) and leaves the lock usable. A poisoned
// "index lock" or "face lock" throws LockPoisoned.
Result<GroupingStats> run_grouping(index::SearchIndex& index, int64_t now_ms,
                                   const GroupingHooks& hooks = {});

}  // namespace lumetra::faces::group

namespace lumetra::index::people {

// Steps `pos` over the scored rows and their outcomes (in step; ends when either ends) and
// returns the next outcome that would change its face (`faces` keyed by store row): an
// assignment always; a suggestion unless the face is grouped with that person suggested within
// kSuggestionTolerance of the score (a NULL score counting 0); nothing unless the face is grouped
// without a suggestion. The face id is the row's id in `store`.
std::optional<ChangedAssignment> next_changed_assignment(
    std::span<const size_t> rows, std::span<const faces::group::FaceOutcome> outcomes, size_t& pos,
    const std::unordered_map<size_t, faces::group::GroupFace>& faces, const EmbeddingStore& store);

}  // namespace lumetra::index::people
