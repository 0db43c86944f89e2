/*
 * Moves face grouping data between the database and memory: it gives rescued names back to faces
 * found again, loads what grouping decides from, and writes the decisions. restore_rescued_names
 * and write_grouping each do their writes in a single transaction. The updates of write_grouping
 * touch only faces that still have no person, so an assignment made since the input was loaded
 * stands, and the counts it returns come from rows really changed.
 */
#include "library/grouping_steps.h"

#include <utility>

#include "library/face_store.h"
#include "library/search_index.h"

namespace lumetra::index::people {
namespace {

constexpr std::string_view kDropPersonSql = "DELETE FROM people WHERE id = ?1";

constexpr std::string_view kRescuedSql =
    "SELECT rowid, name, hidden, hash, x, y, w, h FROM rescued_faces";
// Ordered by face id, so that which of several matching faces takes a name does not depend on
// the database's plan.
constexpr std::string_view kRescueCandidatesSql =
    "SELECT fa.id, fa.x, fa.y, fa.w, fa.h FROM faces fa JOIN files f ON f.id = fa.file_id\n"
    "       WHERE f.hash = ?1 AND fa.tier = ?2 AND fa.assigned_by IS NOT 'user' ORDER BY fa.id";
// NOCASE folds ASCII letters only: 'MUM' finds 'Mum', but 'É' does not find 'é'. With several
// matches the lowest id wins.
constexpr std::string_view kPersonByNameSql =
    "SELECT id FROM people WHERE name = ?1 COLLATE NOCASE ORDER BY id LIMIT 1";
constexpr std::string_view kRescueAssignSql =
    "UPDATE faces SET person_id = ?2, assigned_by = 'user', suggested_id = NULL, "
    "suggested_score = NULL, grouped = 1 WHERE id = ?1";
constexpr std::string_view kRescueDeleteSql = "DELETE FROM rescued_faces WHERE rowid = ?1";

constexpr std::string_view kGroupFacesSql =
    "SELECT id, person_id, assigned_by = 'user', grouped, quality, track_id, suggested_id, "
    "suggested_score\n     FROM faces WHERE file_id IS NOT NULL AND tier = ?1 ORDER BY id";
constexpr std::string_view kNamedPeopleSql = "SELECT id FROM people WHERE name IS NOT NULL";
constexpr std::string_view kRejectionsSql = "SELECT face_id, person_id FROM face_rejections";
constexpr std::string_view kStoredRefsSql =
    "SELECT person_id, face_id FROM person_refs ORDER BY person_id, face_id";

// The person_id IS NULL condition turns the update into a no-op for a face that already has a
// person; the caller sees that as zero changes.
constexpr std::string_view kPutOnSql =
    "UPDATE faces SET person_id = ?2, assigned_by = 'auto', suggested_id = NULL, "
    "suggested_score = NULL, grouped = 1\n           WHERE id = ?1 AND person_id IS NULL";
constexpr std::string_view kSuggestSql =
    "UPDATE faces SET suggested_id = ?2, suggested_score = ?3, grouped = 1 WHERE id = ?1 AND "
    "person_id IS NULL";

// An empty optional means the rows have run out, while a failed step comes back as an error, so
// the callers' loops cannot mistake one for the other.
Result<std::optional<RescuedFace>> next_rescued_face(db::Statement& st) {
  if (!LM_TRY(st.step())) return std::nullopt;
  RescuedFace r;
  r.rowid = st.column_int64(0);
  r.name = std::string(st.column_text(1));
  r.hidden = st.column_int64(2) != 0;
  r.hash = std::string(st.column_text(3));
  r.box = FaceBox{static_cast<float>(st.column_double(4)), static_cast<float>(st.column_double(5)),
                  static_cast<float>(st.column_double(6)), static_cast<float>(st.column_double(7))};
  return r;
}

Result<std::optional<GroupFace>> next_group_face(db::Statement& st) {
  if (!LM_TRY(st.step())) return std::nullopt;
  GroupFace f;
  f.id = st.column_int64(0);
  f.person_id = st.column_optional_int64(1);
  // The column is the comparison assigned_by = 'user', which SQL makes NULL when assigned_by is
  // NULL; that counts as not assigned by the user.
  f.user_assigned = !st.is_null(2) && st.column_int64(2) != 0;
  f.grouped = st.column_int64(3) != 0;
  f.quality = static_cast<float>(st.column_double(4));
  f.track_id = st.column_optional_int64(5);
  f.suggested_id = st.column_optional_int64(6);
  f.suggested_score = st.is_null(7) ? 0.0f : static_cast<float>(st.column_double(7));
  return f;
}

Result<std::vector<std::pair<int64_t, int64_t>>> id_pairs(db::Database& conn,
                                                          std::string_view sql) {
  db::Statement st = LM_TRY(conn.prepare(sql));
  std::vector<std::pair<int64_t, int64_t>> out;
  while (LM_TRY(st.step())) out.emplace_back(st.column_int64(0), st.column_int64(1));
  return out;
}

}  // namespace

Result<void> restore_rescued_names(db::Database& conn, int64_t now_ms) {
  // All rows are read and the statement is closed before any work starts, because the loop below
  // deletes from the same table, and SQLite does not define what a running SELECT then sees.
  std::vector<RescuedFace> rescued;
  {
    db::Statement st = LM_TRY(conn.prepare(kRescuedSql));
    while (std::optional<RescuedFace> face = LM_TRY(next_rescued_face(st))) {
      rescued.push_back(std::move(*face));
    }
  }
  if (rescued.empty()) return {};

  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  {
    // This query uses IS NOT 'user' so that faces with a NULL assigned_by stay candidates; with <>
    // they would drop out.
    db::Statement candidates = LM_TRY(conn.prepare(kRescueCandidatesSql));
    db::Statement by_name = LM_TRY(conn.prepare(kPersonByNameSql));
    db::Statement assign = LM_TRY(conn.prepare(kRescueAssignSql));
    db::Statement remove = LM_TRY(conn.prepare(kRescueDeleteSql));
    for (const RescuedFace& r : rescued) {
      LM_TRY(candidates.bind(1, r.hash));
      LM_TRY(candidates.bind(2, kCompactTier));
      std::optional<int64_t> face;
      while (LM_TRY(candidates.step())) {
        const auto [id, box] = face_box_row(candidates);
        // The first face that reaches the threshold is taken, not the one with the largest
        // overlap.
        if (face_box_overlap(r.box, box) >= kSamePlaceOverlap) {
          face = id;
          break;
        }
      }
      // The break leaves the statement in the middle of its rows, and SQLite refuses to bind
      // parameters until it is reset.
      candidates.reset();
      if (!face) continue;  // its file has not been found again yet

      LM_TRY(by_name.bind(1, r.name));
      int64_t person = 0;
      if (LM_TRY(by_name.step())) {
        person = by_name.column_int64(0);
      } else {
        // The new person is visible to by_name at once, so a second rescued face with the same
        // name joins it. The hidden flag counts only here: a person found by name keeps its own.
        person = LM_TRY(create_person(conn, r.name, r.hidden, now_ms));
      }
      by_name.reset();
      // The update replaces an automatic assignment and marks the face 'user', which takes it out
      // of the candidates for the remaining rescued rows.
      LM_TRY(assign.bind(1, *face));
      LM_TRY(assign.bind(2, person));
      LM_TRY(assign.run());
      // Deleted in the same transaction as the assignment, so a rescued name is not dropped
      // without its face having received it. Rows with no match stay for a later call.
      LM_TRY(remove.bind(1, r.rowid));
      LM_TRY(remove.run());
    }
  }
  return tx.commit();
}

Result<GroupingInput> load_grouping_input(db::Database& conn) {
  GroupingInput out;
  {
    db::Statement st = LM_TRY(conn.prepare(kGroupFacesSql));
    LM_TRY(st.bind(1, kCompactTier));
    while (std::optional<GroupFace> face = LM_TRY(next_group_face(st))) {
      out.faces.push_back(*face);
    }
  }
  {
    // Only people with a name go in; a person made from a cluster has none and is absent until
    // named.
    db::Statement st = LM_TRY(conn.prepare(kNamedPeopleSql));
    while (LM_TRY(st.step())) out.named.insert(st.column_int64(0));
  }
  out.rejections = LM_TRY(id_pairs(conn, kRejectionsSql));
  // The query sorts by person and then face, so each person's list comes out in ascending face id.
  for (const auto& [person, face] : LM_TRY(id_pairs(conn, kStoredRefsSql))) {
    out.refs[person].push_back(face);
  }
  return out;
}

Result<GroupingWritten> write_grouping(db::Database& conn,
                                       std::span<const ChangedAssignment> changes,
                                       std::span<const std::vector<int64_t>> clusters,
                                       int64_t now_ms) {
  GroupingWritten out;
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  {
    db::Statement put_on = LM_TRY(conn.prepare(kPutOnSql));
    db::Statement suggest = LM_TRY(conn.prepare(kSuggestSql));
    // Tells whether the face was really put on the person. changes() reports on the latest write
    // of the connection, so it has to be read straight after run().
    auto put_face_on = [&](int64_t face, int64_t person) -> Result<bool> {
      LM_TRY(put_on.bind(1, face));
      LM_TRY(put_on.bind(2, person));
      LM_TRY(put_on.run());
      return conn.changes() > 0;
    };
    for (const ChangedAssignment& c : changes) {
      if (c.kind == Decision::kAssign) {
        // A face that got a person in the meantime gives false and adds neither to the count nor
        // to the touched people.
        if (LM_TRY(put_face_on(c.face_id, c.person_id))) {
          ++out.assigned;
          out.touched.insert(c.person_id);
        }
        continue;
      }
      // All three parameters are bound again in each round, so no person or score carries over
      // from the previous change.
      LM_TRY(suggest.bind(1, c.face_id));
      if (c.kind == Decision::kSuggest) {
        LM_TRY(suggest.bind(2, c.person_id));
        LM_TRY(suggest.bind(3, static_cast<double>(c.score)));
      } else {
        LM_TRY(suggest.bind_null(2));
        LM_TRY(suggest.bind_null(3));
      }
      LM_TRY(suggest.run());
      // Clearing a suggestion only marks the face handled; it is no suggestion written.
      if (c.kind == Decision::kSuggest) out.suggested += static_cast<uint64_t>(conn.changes());
    }

    for (const std::vector<int64_t>& cluster : clusters) {
      // The person is created first because the faces need its id; whether any face is still free
      // shows only afterwards.
      const int64_t person = LM_TRY(create_person(conn, std::nullopt, false, now_ms));
      bool kept = false;
      // The call stands left of || on purpose: with kept first, short-circuiting would stop
      // writing faces after the first success. For results true, false, true all three updates run
      // and kept ends true.
      for (int64_t face : cluster) kept = LM_TRY(put_face_on(face, person)) || kept;
      if (kept) {
        ++out.created;
        out.touched.insert(person);
      } else {
        // Every face of the cluster already had a person, or the cluster was empty, so the new
        // person would be left without faces.
        const db::Param id[] = {person};
        LM_TRY(db::execute(conn, kDropPersonSql, id));
      }
    }
  }
  // The counts are returned only after the commit succeeds; a failed commit returns its error
  // instead.
  LM_TRY(tx.commit());
  return out;
}

}  // namespace lumetra::index::people
