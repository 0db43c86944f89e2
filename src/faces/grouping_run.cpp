#include "faces/grouping_run.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/thread_annotations.h"
#include "faces/group_cluster.h"

namespace lumetra::faces::group {
namespace {

using index::EmbeddingStore;
using index::PersonRefs;
using index::db::Database;
using index::db::Statement;
using index::db::Transaction;
using index::people::ChangedAssignment;
using Kind = FaceOutcome::Kind;

constexpr std::string_view kRescuedSql =
    "SELECT rowid, name, hidden, hash, x, y, w, h FROM rescued_faces";
// Ordered by face id, so that which of several matching faces takes a name does not depend on
// the database's plan.
constexpr std::string_view kRescueCandidatesSql =
    "SELECT fa.id, fa.x, fa.y, fa.w, fa.h FROM faces fa JOIN files f ON f.id = fa.file_id\n"
    "       WHERE f.hash = ?1 AND fa.tier = ?2 AND fa.assigned_by IS NOT 'user' ORDER BY fa.id";
constexpr std::string_view kPersonByNameSql =
    "SELECT id FROM people WHERE name = ?1 COLLATE NOCASE ORDER BY id LIMIT 1";
constexpr std::string_view kRescueAssignSql =
    "UPDATE faces SET person_id = ?2, assigned_by = 'user', suggested_id = NULL, "
    "suggested_score = NULL, grouped = 1 WHERE id = ?1";
constexpr std::string_view kRescueDeleteSql = "DELETE FROM rescued_faces WHERE rowid = ?1";

constexpr std::string_view kGroupFacesSql =
    "SELECT id, person_id, assigned_by = 'user', grouped, quality, track_id, suggested_id, "
    "suggested_score\n     FROM faces WHERE file_id IS NOT NULL AND tier = ?1 ORDER BY id";
constexpr std::string_view kStoredRefsSql =
    "SELECT person_id, face_id FROM person_refs ORDER BY person_id, face_id";

constexpr std::string_view kPutOnSql =
    "UPDATE faces SET person_id = ?2, assigned_by = 'auto', suggested_id = NULL, "
    "suggested_score = NULL, grouped = 1\n           WHERE id = ?1 AND person_id IS NULL";
constexpr std::string_view kSuggestSql =
    "UPDATE faces SET suggested_id = ?2, suggested_score = ?3, grouped = 1 WHERE id = ?1 AND "
    "person_id IS NULL";
constexpr std::string_view kNewPersonSql =
    "INSERT INTO people (created_at) VALUES (?1) RETURNING id";
constexpr std::string_view kDropPersonSql = "DELETE FROM people WHERE id = ?1";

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

tl::unexpected<AppError> no_person_id() {
  return fail(AppError::database(DbError{DbError::Kind::kNoRow, 0, 0, "no id for the new person"}));
}

std::optional<int64_t> optional_int(const Statement& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return st.column_int64(col);
}

Result<void> restore_rescued_names(Database& conn, int64_t now_ms) {
  std::vector<RescuedFace> rescued;
  {
    Statement st = LM_TRY(conn.prepare(kRescuedSql));
    while (std::optional<RescuedFace> face = LM_TRY(next_rescued_face(st))) {
      rescued.push_back(std::move(*face));
    }
  }
  if (rescued.empty()) return {};

  Transaction tx = LM_TRY(Transaction::begin(conn));
  {
    Statement candidates = LM_TRY(conn.prepare(kRescueCandidatesSql));
    Statement by_name = LM_TRY(conn.prepare(kPersonByNameSql));
    Statement assign = LM_TRY(conn.prepare(kRescueAssignSql));
    Statement remove = LM_TRY(conn.prepare(kRescueDeleteSql));
    for (const RescuedFace& r : rescued) {
      LM_TRY(candidates.bind(1, r.hash));
      LM_TRY(candidates.bind(2, index::kCompactTier));
      std::optional<int64_t> face;
      while (LM_TRY(candidates.step())) {
        const auto [id, box] = index::people::face_box_row(candidates);
        if (box_overlap(r.box, box) >= kRescueOverlap) {
          face = id;
          break;
        }
      }
      candidates.reset();
      if (!face) continue;  // its file has not been found again yet

      LM_TRY(by_name.bind(1, r.name));
      int64_t person = 0;
      if (LM_TRY(by_name.step())) {
        person = by_name.column_int64(0);
      } else {
        person = LM_TRY(create_named_person(conn, r.name, r.hidden, now_ms));
      }
      by_name.reset();
      LM_TRY(assign.bind(1, *face));
      LM_TRY(assign.bind(2, person));
      LM_TRY(assign.run());
      LM_TRY(remove.bind(1, r.rowid));
      LM_TRY(remove.run());
    }
  }
  return tx.commit();
}

struct Loaded {
  std::vector<GroupFace> faces;
  std::unordered_set<int64_t> named;
  std::vector<std::pair<int64_t, int64_t>> rejections;
  StoredRefs refs;
};

Result<Loaded> load(Database& conn) {
  Loaded out;
  {
    Statement st = LM_TRY(conn.prepare(kGroupFacesSql));
    LM_TRY(st.bind(1, index::kCompactTier));
    while (std::optional<GroupFace> face = LM_TRY(next_group_face(st))) {
      out.faces.push_back(*face);
    }
  }
  out.named = LM_TRY(collect_named_people(conn));
  out.rejections = LM_TRY(collect_rejections(conn));
  Statement st = LM_TRY(conn.prepare(kStoredRefsSql));
  while (std::optional<std::pair<int64_t, int64_t>> pair = LM_TRY(next_id_pair(st))) {
    out.refs[pair->first].push_back(pair->second);
  }
  return out;
}

struct Computed {
  std::vector<ChangedAssignment> changes;  // ascending face id
  std::vector<std::vector<int64_t>> clusters;
  std::vector<PersonRefs> picked;  // by person id; face ids ascending
};

// Runs under the read side of "face lock".
Computed compute(const EmbeddingStore& store, const Loaded& loaded, const StepDone& done) {
  const Thresholds thresholds;
  const std::vector<StoredFace> faces = faces_in_store(loaded.faces, store.index_by_id());
  const KnownPeopleOutcome known =
      assign_known_people(store, faces, loaded.named, loaded.rejections, thresholds);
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

struct Written {
  GroupingStats stats;
  std::unordered_set<int64_t> touched;
};

Result<Written> write(Database& conn, const Computed& computed, int64_t now_ms) {
  Written out;
  Transaction tx = LM_TRY(Transaction::begin(conn));
  {
    Statement put_on = LM_TRY(conn.prepare(kPutOnSql));
    Statement suggest = LM_TRY(conn.prepare(kSuggestSql));
    auto put_face_on = [&](int64_t face, int64_t person) -> Result<bool> {
      LM_TRY(put_on.bind(1, face));
      LM_TRY(put_on.bind(2, person));
      LM_TRY(put_on.run());
      return conn.changes() > 0;
    };
    for (const ChangedAssignment& c : computed.changes) {
      if (c.kind == Kind::kAssign) {
        if (LM_TRY(put_face_on(c.face_id, c.person_id))) {
          ++out.stats.assigned;
          out.touched.insert(c.person_id);
        }
        continue;
      }
      LM_TRY(suggest.bind(1, c.face_id));
      if (c.kind == Kind::kSuggest) {
        LM_TRY(suggest.bind(2, c.person_id));
        LM_TRY(suggest.bind(3, static_cast<double>(c.score)));
      } else {
        LM_TRY(suggest.bind_null(2));
        LM_TRY(suggest.bind_null(3));
      }
      LM_TRY(suggest.run());
      // Clearing a suggestion only marks the face handled; it is no suggestion written.
      if (c.kind == Kind::kSuggest) out.stats.suggested += static_cast<uint64_t>(conn.changes());
    }

    Statement create = LM_TRY(conn.prepare(kNewPersonSql));
    Statement drop = LM_TRY(conn.prepare(kDropPersonSql));
    for (const std::vector<int64_t>& cluster : computed.clusters) {
      LM_TRY(create.bind(1, now_ms));
      if (!LM_TRY(create.step())) {
        return no_person_id();
      }
      const int64_t person = create.column_int64(0);
      create.reset();
      bool kept = false;
      for (int64_t face : cluster) kept = LM_TRY(put_face_on(face, person)) || kept;
      if (kept) {
        ++out.stats.created;
        out.touched.insert(person);
      } else {
        LM_TRY(drop.bind(1, person));
        LM_TRY(drop.run());
      }
    }
  }
  LM_TRY(tx.commit());
  return out;
}

}  // namespace

float box_overlap(const index::FaceBox& a, const index::FaceBox& b) {
  return index::face_box_overlap(a, b);
}

Result<std::optional<RescuedFace>> next_rescued_face(Statement& st) {
  if (!LM_TRY(st.step())) return std::nullopt;
  RescuedFace r;
  r.rowid = st.column_int64(0);
  r.name = std::string(st.column_text(1));
  r.hidden = st.column_int64(2) != 0;
  r.hash = std::string(st.column_text(3));
  r.box = index::FaceBox{
      static_cast<float>(st.column_double(4)), static_cast<float>(st.column_double(5)),
      static_cast<float>(st.column_double(6)), static_cast<float>(st.column_double(7))};
  return r;
}

Result<std::optional<GroupFace>> next_group_face(Statement& st) {
  if (!LM_TRY(st.step())) return std::nullopt;
  GroupFace f;
  f.id = st.column_int64(0);
  f.person_id = optional_int(st, 1);
  f.user_assigned = !st.is_null(2) && st.column_int64(2) != 0;
  f.grouped = st.column_int64(3) != 0;
  f.quality = static_cast<float>(st.column_double(4));
  f.track_id = optional_int(st, 5);
  f.suggested_id = optional_int(st, 6);
  f.suggested_score = st.is_null(7) ? 0.0f : static_cast<float>(st.column_double(7));
  return f;
}

Result<std::optional<std::pair<int64_t, int64_t>>> next_id_pair(Statement& st) {
  if (!LM_TRY(st.step())) return std::nullopt;
  return std::pair<int64_t, int64_t>{st.column_int64(0), st.column_int64(1)};
}

Result<std::unordered_set<int64_t>> collect_named_people(Database& conn) {
  Statement st = LM_TRY(conn.prepare("SELECT id FROM people WHERE name IS NOT NULL"));
  std::unordered_set<int64_t> out;
  while (LM_TRY(st.step())) out.insert(st.column_int64(0));
  return out;
}

Result<std::vector<std::pair<int64_t, int64_t>>> collect_rejections(Database& conn) {
  Statement st = LM_TRY(conn.prepare("SELECT face_id, person_id FROM face_rejections"));
  std::vector<std::pair<int64_t, int64_t>> out;
  while (std::optional<std::pair<int64_t, int64_t>> pair = LM_TRY(next_id_pair(st))) {
    out.push_back(*pair);
  }
  return out;
}

Result<int64_t> create_named_person(Database& conn, std::string_view name, bool hidden,
                                    int64_t now_ms) {
  Statement st = LM_TRY(conn.prepare(
      "INSERT INTO people (name, hidden, created_at) VALUES (?1, ?2, ?3) RETURNING id"));
  LM_TRY(st.bind(1, name));
  LM_TRY(st.bind(2, int64_t{hidden ? 1 : 0}));
  LM_TRY(st.bind(3, now_ms));
  if (!LM_TRY(st.step())) return no_person_id();
  return st.column_int64(0);
}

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
  LM_TRY(index.on_library([&](Database& conn) { return restore_rescued_names(conn, now_ms); }));
  done("rescued names");
  const Loaded loaded = LM_TRY(index.on_library([](Database& conn) { return load(conn); }));
  done("load");
  const Computed computed = index.read_face_vectors(
      [&](const EmbeddingStore& store) { return compute(store, loaded, hooks.step_done); });
  if (hooks.after_compute) hooks.after_compute();
  const Written written =
      LM_TRY(index.on_library([&](Database& conn) { return write(conn, computed, now_ms); }));
  done("write");

  std::vector<int64_t> touched(written.touched.begin(), written.touched.end());
  std::sort(touched.begin(), touched.end());
  LM_TRY(index.rebuild_person_refs(touched));
  LM_TRY(
      index.write_person_refs(collect_changed_refs(computed.picked, written.touched, loaded.refs)));
  done("references");
  return written.stats;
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
