#include "faces/grouping_run.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>

#include "base/thread_annotations.h"
#include "faces/group_cluster.h"

namespace lumetra::faces::group {
namespace {

using index::EmbeddingStore;
using index::PersonRefs;
using index::db::Database;
using index::people::ChangedAssignment;
using index::people::GroupingInput;
using index::people::GroupingWritten;

// The process-wide lock that serialises grouping runs. Unlike the named locks it never poisons:
// a run abandoned by an exception leaves nothing half written that a later run could trip on
// (every write is one transaction), so the next run simply takes it.
class LM_CAPABILITY("mutex") GroupingLock {
 public:
  void lock() LM_ACQUIRE() { mu_.lock(); }
  void unlock() LM_RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

class LM_SCOPED_CAPABILITY GroupingGuard {
 public:
  explicit GroupingGuard(GroupingLock& lock) LM_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
  ~GroupingGuard() LM_RELEASE() { lock_.unlock(); }
  GroupingGuard(const GroupingGuard&) = delete;
  GroupingGuard& operator=(const GroupingGuard&) = delete;

 private:
  GroupingLock& lock_;
};

GroupingLock grouping_lock;  // "grouping lock"

struct Computed {
  std::vector<ChangedAssignment> changes;  // ascending face id
  std::vector<std::vector<int64_t>> clusters;
  std::vector<PersonRefs> picked;  // by person id; face ids ascending
};

// Runs under the read side of "face lock".
Computed compute(const EmbeddingStore& store, const GroupingInput& loaded, const StepDone& done,
                 ScoreMemo& memo) {
  const Thresholds thresholds;
  const std::vector<StoredFace> faces = faces_in_store(loaded.faces, store.index_by_id());
  const KnownPeopleOutcome known =
      assign_known_people(store, faces, loaded.named, loaded.rejections, thresholds, &memo);
  if (done) done("scoring");

  ClusterFaces cluster_faces;
  std::unordered_map<size_t, GroupFace> by_row;
  for (const StoredFace& f : faces) {
    cluster_faces.emplace(f.row, ClusterFace{f.face.grouped, f.face.track_id});
    by_row.emplace(f.row, f.face);
  }

  Computed out;
  out.clusters =
      cluster_new_people(store, known.leftover_rows, cluster_faces, thresholds.link, done);
  size_t pos = 0;
  while (auto change = index::people::next_changed_assignment(known.unassigned_rows, known.outcomes,
                                                              pos, by_row, store)) {
    out.changes.push_back(*change);
  }
  for (const PersonCandidate& person : known.people) {
    PersonRefs& refs = out.picked.emplace_back(PersonRefs{person.person_id, {}});
    for (size_t row : person.refs) refs.face_ids.push_back(store.id(row));
    std::sort(refs.face_ids.begin(), refs.face_ids.end());
  }
  return out;
}

// Runs a step and returns the exception it throws as an error instead, inside the lock it runs
// under, which the exception would poison on its way out: a run that fails (running out of
// memory included) must leave the library usable and say why. A lock met poisoned stays an
// exception, as everywhere.
template <typename Step>
auto caught(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const LockPoisoned&) {
    throw;
  } catch (const std::bad_alloc&) {
    return fail(AppError::io(std::make_error_code(std::errc::not_enough_memory)));
  } catch (const std::exception& e) {
    return fail(AppError::io(e.what()));
  }
}

}  // namespace

std::optional<PersonRefs> next_changed_refs(std::span<const PersonRefs> picked, size_t& pos,
                                            const std::unordered_set<int64_t>& touched,
                                            const StoredRefs& stored) {
  while (pos < picked.size()) {
    const PersonRefs& p = picked[pos++];
    if (touched.contains(p.person_id)) continue;
    auto found = stored.find(p.person_id);
    if (found == stored.end() || found->second != p.face_ids) return p;
  }
  return std::nullopt;
}

std::vector<PersonRefs> collect_changed_refs(std::span<const PersonRefs> picked,
                                             const std::unordered_set<int64_t>& touched,
                                             const StoredRefs& stored) {
  std::vector<PersonRefs> out;
  size_t pos = 0;
  while (auto refs = next_changed_refs(picked, pos, touched, stored)) out.push_back(*refs);
  return out;
}

Result<GroupingStats> run_grouping(index::SearchIndex& index, int64_t now_ms,
                                   const GroupingHooks& hooks) {
  GroupingGuard guard(grouping_lock);
  auto done = [&](std::string_view step) {
    if (hooks.step_done) hooks.step_done(step);
  };
  LM_TRY(index.require_face_tier());
  LM_TRY(index.on_library([&](Database& conn) {
    return caught([&] { return index::people::restore_rescued_names(conn, now_ms); });
  }));
  done("rescued names");
  // The library's last scoring, so that the run compares only what changed since; used under
  // "grouping lock" only.
  const std::shared_ptr<ScoreMemo> memo = index.grouping_memo<ScoreMemo>();
  // A round that put faces on people changed those people's references, against which the
  // faces still on nobody were not compared: the next round decides them again, until a round
  // puts no face on anybody. Then the run has reached what a following run would decide, and
  // that run writes nothing.
  GroupingStats stats;
  bool again = true;
  while (again) {
    const GroupingInput loaded = LM_TRY(index.on_library([](Database& conn) {
      return caught([&] { return index::people::load_grouping_input(conn); });
    }));
    done("load");
    if (hooks.before_scoring) hooks.before_scoring(*memo);
    const Computed computed = LM_TRY(index.read_face_vectors([&](const EmbeddingStore& store) {
      return caught(
          [&]() -> Result<Computed> { return compute(store, loaded, hooks.step_done, *memo); });
    }));
    if (hooks.after_compute) hooks.after_compute();
    const GroupingWritten written = LM_TRY(index.on_library([&](Database& conn) {
      return caught([&] {
        return index::people::write_grouping(conn, computed.changes, computed.clusters, now_ms);
      });
    }));
    done("write");

    std::vector<int64_t> touched(written.touched.begin(), written.touched.end());
    std::sort(touched.begin(), touched.end());
    LM_TRY(index.rebuild_person_refs(touched));
    const std::vector<PersonRefs> changed =
        collect_changed_refs(computed.picked, written.touched, loaded.refs);
    LM_TRY(index.on_library([&](Database& conn) {
      return caught([&] { return index::people::write_person_refs(conn, changed); });
    }));
    done("references");
    stats.assigned += written.assigned;
    stats.suggested += written.suggested;
    stats.created += written.created;
    again = !written.touched.empty();
  }
  return stats;
}

}  // namespace lumetra::faces::group

namespace lumetra::index::people {

std::optional<ChangedAssignment> next_changed_assignment(
    std::span<const size_t> rows, std::span<const faces::group::FaceOutcome> outcomes, size_t& pos,
    const std::unordered_map<size_t, faces::group::GroupFace>& faces, const EmbeddingStore& store) {
  using faces::group::FaceOutcome;
  while (pos < rows.size() && pos < outcomes.size()) {
    const size_t row = rows[pos];
    const FaceOutcome& o = outcomes[pos];
    ++pos;
    auto found = faces.find(row);
    if (found == faces.end()) continue;
    const faces::group::GroupFace& f = found->second;
    bool changes = true;
    if (o.kind == FaceOutcome::Kind::kSuggest) {
      changes = !(f.grouped && f.suggested_id == o.person_id &&
                  std::fabs(f.suggested_score - o.score) <= faces::group::kSuggestionTolerance);
    } else if (o.kind == FaceOutcome::Kind::kNothing) {
      changes = !(f.grouped && !f.suggested_id);
    }
    if (changes) return ChangedAssignment{store.id(row), o.kind, o.score, o.person_id};
  }
  return std::nullopt;
}

}  // namespace lumetra::index::people
