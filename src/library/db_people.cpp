/*
 * Keeps track of which person each row of `faces` belongs to in the SQLite library, and turns
 * people and suggestions into JSON. The readers step through a query and copy its columns by
 * position into plain structs, leaving the crops empty; the fill functions add those afterwards
 * from the library folder, which needs no database connection. Assigning, removing and rejecting
 * first widen the given face to its whole video track through track_face_ids, then change each of
 * those faces inside one transaction. Four tables hang together here: `faces` (person and
 * suggestion), `people` (name and cover), `face_rejections` and `person_refs`, so an edit that
 * moves a face has to bring the others into line before it commits.
 */
#include "library/db_people.h"

#include <algorithm>
#include <string>

#include "base/json_float.h"
#include "base/unicode_case.h"
#include "library/face_store.h"
#include "library/thumbnails.h"

namespace lumetra::index {
namespace people {
namespace {

// A face whose file_id is NULL is left out, so person_faces can read that column as a plain
// integer. SQLite takes a negative LIMIT as no limit.
constexpr std::string_view kPersonFacesSql =
    "SELECT id, file_id, x, y, w, h FROM faces WHERE person_id = ?1 AND file_id IS NOT NULL AND "
    "tier = ?2\n         ORDER BY quality DESC, id LIMIT ?3";
// The LEFT JOIN keeps faces that are on nobody; an inner join would drop them from the file's
// list.
constexpr std::string_view kFileFacesSql =
    "SELECT fa.id, fa.x, fa.y, fa.w, fa.h, fa.person_id, p.name FROM faces fa LEFT JOIN people p "
    "ON p.id = fa.person_id\n     WHERE fa.file_id = ?1 AND fa.tier = ?2 ORDER BY fa.x, fa.y, "
    "fa.id";

// The chosen cover counts only if its face still passes the checks in the first subquery,
// otherwise COALESCE falls through to the best face. COUNT(DISTINCT f.id) counts files, not faces:
// two faces of one person in the same photo add 1. The last count uses IS NOT because person_id
// and assigned_by may be NULL: for an unassigned face suggested for person 7, NULL IS NOT 7 is
// true, while NULL != 7 would be NULL and lose the face.
constexpr std::string_view kPeopleRowsSql =
    "SELECT p.id, p.name, p.hidden,\n       COALESCE(\n         (SELECT id FROM faces WHERE id = "
    "p.cover_face_id AND person_id = p.id AND file_id IS NOT NULL AND tier = ?1),\n         "
    "(SELECT id FROM faces WHERE person_id = p.id AND file_id IS NOT NULL AND tier = ?1 ORDER BY "
    "quality DESC, id LIMIT 1)\n       ),\n       (SELECT COUNT(DISTINCT f.id) FROM faces fa JOIN "
    "files f ON f.id = fa.file_id\n         WHERE fa.person_id = p.id AND fa.tier = ?1 AND f.kind "
    "= "
    "'image'),\n       (SELECT COUNT(DISTINCT f.id) FROM faces fa JOIN files f ON f.id = "
    "fa.file_id\n         WHERE fa.person_id = p.id AND fa.tier = ?1 AND f.kind = 'video'),\n     "
    "  (SELECT COUNT(*) FROM faces fa WHERE fa.suggested_id = p.id AND fa.file_id IS NOT NULL AND "
    "fa.tier = ?1\n         AND fa.person_id IS NOT p.id AND fa.assigned_by IS NOT 'user')\n     "
    "FROM people p";
// A NULL ?2 switches the person filter off. The conditions for a pending suggestion match those of
// the review count in kPeopleRowsSql; change both together, or the count and the queue disagree.
constexpr std::string_view kReviewSql =
    "SELECT fa.id, fa.suggested_id, p.name, fa.suggested_score, fa.file_id FROM faces fa JOIN "
    "people p ON p.id = fa.suggested_id\n     WHERE fa.file_id IS NOT NULL AND fa.tier = ?1 AND "
    "(?2 IS NULL OR fa.suggested_id = ?2)\n       AND fa.person_id IS NOT fa.suggested_id AND "
    "fa.assigned_by IS NOT 'user'\n     ORDER BY fa.suggested_score DESC, fa.id LIMIT ?3";
// The first half answers the face itself even when it has no track. The second adds the faces
// sharing its track_id, and UNION removes the duplicate of the face itself. Without the first half
// a photo face with a NULL track_id would give an empty list, and the edits that loop over the
// result would do nothing.
constexpr std::string_view kTrackFacesSql =
    "SELECT id FROM faces WHERE id = ?1\n     UNION SELECT id FROM faces WHERE track_id IS NOT "
    "NULL AND track_id = (SELECT track_id FROM faces WHERE id = ?1)";
constexpr std::string_view kSetNameSql = "UPDATE people SET name = ?2 WHERE id = ?1";
// NOCASE folds ASCII letters only. Leaving out the person's own id lets a rename change just the
// case, such as "anna" to "Anna".
constexpr std::string_view kNameHolderSql =
    "SELECT id FROM people WHERE name = ?1 COLLATE NOCASE AND id != ?2 ORDER BY id LIMIT 1";

// Merging: the statements run for each merged person m into k, with which of the two is ?1 and
// which ?2, then the two clean-ups of k.
struct MergeStep {
  std::string_view sql;
  bool kept_first;  // ?1 = k, ?2 = m; otherwise ?1 = m, ?2 = k
  // False for a statement that has no ?2, since SQLite reports an error when a parameter that does
  // not exist is bound.
  bool binds_second = true;
};
// Takes off person ?1 the faces that are rejected for person ?2, except those the user placed. IS
// NOT also covers a NULL assigned_by, which != would skip.
constexpr std::string_view kUnassignRejectedSql =
    "UPDATE faces SET person_id = NULL, assigned_by = NULL, grouped = 1\n         WHERE "
    "person_id = ?1 AND assigned_by IS NOT 'user'\n           AND id IN (SELECT face_id FROM "
    "face_rejections WHERE person_id = ?2)";
// The order matters. The two unassign steps must run while each face is still on its own side:
// with k = 3 and m = 8, the first clears faces on 8 that reject 3, the second faces on 3 that
// reject 8. After the faces have moved to k the sides can no longer be told apart. The row of m
// goes last because the name and cover are read from it. A cover taken over from m may be a face
// that was just unassigned; kPeopleRowsSql then falls back to the best face.
constexpr MergeStep kMergeSteps[] = {
    {kUnassignRejectedSql, false},
    {kUnassignRejectedSql, true},
    {"UPDATE people SET\n         name = COALESCE(name, (SELECT name FROM people WHERE id = "
     "?2)),\n         cover_face_id = COALESCE(cover_face_id, (SELECT cover_face_id FROM people "
     "WHERE id = ?2))\n       WHERE id = ?1",
     true},
    {"UPDATE faces SET person_id = ?1 WHERE person_id = ?2", true},
    {"UPDATE faces SET suggested_id = ?1 WHERE suggested_id = ?2", true},
    {"INSERT OR IGNORE INTO face_rejections (face_id, person_id) SELECT face_id, ?1 FROM "
     "face_rejections WHERE person_id = ?2",
     true},
    {"INSERT OR IGNORE INTO person_refs (person_id, face_id) SELECT ?1, face_id FROM person_refs "
     "WHERE person_id = ?2",
     true},
    {"DELETE FROM people WHERE id = ?1", false, false},
};
// Both settle contradictions the merge can create on k. A face the user placed on k may carry a
// rejection of k, its own or one copied from m. A face on k that had m suggested now has k
// suggested, the person it is already on.
constexpr std::string_view kMergeCleanUps[] = {
    "DELETE FROM face_rejections WHERE person_id = ?1 AND face_id IN (SELECT id FROM faces WHERE "
    "person_id = ?1)",
    "UPDATE faces SET suggested_id = NULL, suggested_score = NULL WHERE suggested_id = ?1 AND "
    "person_id = ?1",
};

// Runs a statement with one or two integer parameters; the number of rows it changed.
Result<int> run_with(db::Database& conn, std::string_view sql, int64_t first,
                     std::optional<int64_t> second = std::nullopt) {
  db::Statement st = LM_TRY(conn.prepare(sql));
  LM_TRY(st.bind(1, first));
  if (second) LM_TRY(st.bind(2, *second));
  LM_TRY(st.run());
  // Read straight after the run, before another statement on this connection can replace the
  // count.
  return conn.changes();
}

// Records that the face is not the person, so that grouping never offers it to them again.
Result<void> reject_person(db::Database& conn, int64_t face_id, int64_t person_id) {
  // OR IGNORE makes a repeated rejection harmless, so callers need not check for an existing one.
  // It does not silence a foreign key failure in SQLite.
  LM_TRY(run_with(conn,
                  "INSERT OR IGNORE INTO face_rejections (face_id, person_id) VALUES (?1, ?2)",
                  face_id, person_id));
  return {};
}

// The box of a face row from four consecutive REAL columns.
void read_box(const db::Statement& row, int first, FaceInfo& face) {
  // The columns must be selected in the order x, y, w, h. They are stored as doubles and narrowed
  // to the float fields of FaceInfo.
  face.x = static_cast<float>(row.column_double(first));
  face.y = static_cast<float>(row.column_double(first + 1));
  face.w = static_cast<float>(row.column_double(first + 2));
  face.h = static_cast<float>(row.column_double(first + 3));
}

}  // namespace

Result<std::optional<int64_t>> face_person(db::Database& conn, int64_t face_id) {
  db::Statement st = LM_TRY(conn.prepare("SELECT person_id FROM faces WHERE id = ?1"));
  LM_TRY(st.bind(1, face_id));
  // No row means the face does not exist, which is an error; a row with a NULL person_id is a face
  // on nobody and gives an empty optional below.
  if (!LM_TRY(st.step())) return fail(AppError(AppError::Kind::kFaceMissing));
  return st.column_optional_int64(0);
}

Result<bool> person_exists(db::Database& conn, int64_t person_id) {
  db::Statement st = LM_TRY(conn.prepare("SELECT 1 FROM people WHERE id = ?1"));
  LM_TRY(st.bind(1, person_id));
  return st.step();
}

Result<std::vector<FaceInfo>> person_faces(db::Database& conn, int64_t person_id,
                                           std::string_view tier, int64_t limit) {
  db::Statement st = LM_TRY(conn.prepare(kPersonFacesSql));
  LM_TRY(st.bind(1, person_id));
  LM_TRY(st.bind(2, tier));
  LM_TRY(st.bind(3, limit));
  std::vector<FaceInfo> faces;
  while (LM_TRY(st.step())) {
    FaceInfo& face = faces.emplace_back();
    face.face_id = st.column_int64(0);
    face.file_id = st.column_int64(1);
    // Columns 0 and 1 hold the two ids, so the box starts at 2; file_faces selects only one id
    // first and starts at 1.
    read_box(st, 2, face);
    face.person_id = person_id;
  }
  return faces;
}

Result<std::vector<FaceInfo>> file_faces(db::Database& conn, int64_t file_id,
                                         std::string_view tier) {
  db::Statement st = LM_TRY(conn.prepare(kFileFacesSql));
  LM_TRY(st.bind(1, file_id));
  LM_TRY(st.bind(2, tier));
  std::vector<FaceInfo> faces;
  while (LM_TRY(st.step())) {
    FaceInfo& face = faces.emplace_back();
    face.face_id = st.column_int64(0);
    face.file_id = file_id;
    read_box(st, 1, face);
    face.person_id = st.column_optional_int64(5);
    if (face.person_id) face.person_name = st.column_optional_text(6);
  }
  return faces;
}

void fill_stored_crops(const SearchIndex& index, std::vector<FaceInfo>& faces) {
  for (FaceInfo& face : faces) face.crop = stored_face_crop(face_crop_path(index, face.face_id));
}

void fill_cover_crops(const SearchIndex& index, std::vector<PersonSummary>& people) {
  for (PersonSummary& person : people) {
    // A person without a cover face keeps `cover` empty, so the two fields stay set or unset
    // together.
    if (person.cover_face_id) {
      person.cover = stored_face_crop(face_crop_path(index, *person.cover_face_id));
    }
  }
}

void fill_review_crops(const SearchIndex& index, std::vector<ReviewItem>& items) {
  for (ReviewItem& item : items) item.crop = stored_face_crop(face_crop_path(index, item.face_id));
}

Result<std::vector<PersonSummary>> people_rows(db::Database& conn, std::string_view tier) {
  db::Statement st = LM_TRY(conn.prepare(kPeopleRowsSql));
  // One bind serves each subquery, as they all refer to the same ?1.
  LM_TRY(st.bind(1, tier));
  std::vector<PersonSummary> people;
  while (LM_TRY(st.step())) {
    PersonSummary& person = people.emplace_back();
    person.id = st.column_int64(0);
    person.name = st.column_optional_text(1);
    person.hidden = st.column_int64(2) != 0;
    person.cover_face_id = st.column_optional_int64(3);
    person.photo_count = static_cast<uint64_t>(st.column_int64(4));
    person.video_count = static_cast<uint64_t>(st.column_int64(5));
    person.review_count = static_cast<uint64_t>(st.column_int64(6));
  }
  return people;
}

void order_for_display(std::vector<PersonSummary>& people) {
  // Suggestions do not keep a person in the list: one with 0 photos, 0 videos and a review_count
  // of 4 is dropped.
  std::erase_if(people, [](const PersonSummary& p) { return p.photo_count + p.video_count == 0; });
  // The lower-case forms are made once per person, not once per comparison.
  struct Keyed {
    // Stays empty for an unnamed person, which is how the comparison tells the two groups apart.
    std::optional<std::string> lower;
    uint64_t files = 0;
    PersonSummary person;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(people.size());
  for (PersonSummary& p : people) {
    std::optional<std::string> lower;
    if (p.name) lower = to_lower_full(*p.name);
    const uint64_t files = p.photo_count + p.video_count;
    // The lower-case name and the file count were taken before this move, as the name in `p` must
    // not be relied on afterwards.
    keyed.push_back({std::move(lower), files, std::move(p)});
  }
  // Named people compare by name and unnamed ones by file count, with the id settling ties. For
  // example "Zoe", an unnamed person with 12 files, "anna" and an unnamed one with 40 come out as
  // "anna", "Zoe", 40, 12. The file count is compared only between two unnamed people, so it never
  // affects the order of named ones.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.lower.has_value() != b.lower.has_value()) return a.lower.has_value();
    if (a.lower) {
      // std::string compares as unsigned bytes, so this is the UTF-8 byte order.
      if (*a.lower != *b.lower) return *a.lower < *b.lower;
    } else if (a.files != b.files) {
      return a.files > b.files;
    }
    return a.person.id < b.person.id;
  });
  people.clear();
  for (Keyed& k : keyed) people.push_back(std::move(k.person));
}

Result<std::vector<ReviewItem>> review_items(db::Database& conn, std::string_view tier,
                                             std::optional<int64_t> person_id, int64_t limit) {
  db::Statement st = LM_TRY(conn.prepare(kReviewSql));
  LM_TRY(st.bind(1, tier));
  if (person_id) {
    LM_TRY(st.bind(2, *person_id));
  } else {
    // With NULL here the query's person filter is true for each row, giving the queue for
    // everybody.
    LM_TRY(st.bind_null(2));
  }
  LM_TRY(st.bind(3, limit));
  std::vector<ReviewItem> items;
  while (LM_TRY(st.step())) {
    ReviewItem& item = items.emplace_back();
    item.face_id = st.column_int64(0);
    item.person_id = st.column_int64(1);
    item.person_name = st.column_optional_text(2);
    item.score = static_cast<float>(st.column_double(3));
    item.file_id = st.column_int64(4);
  }
  return items;
}

Result<std::vector<int64_t>> track_face_ids(db::Database& conn, int64_t face_id) {
  db::Statement st = LM_TRY(conn.prepare(kTrackFacesSql));
  LM_TRY(st.bind(1, face_id));
  std::vector<int64_t> ids;
  while (LM_TRY(st.step())) ids.push_back(st.column_int64(0));
  return ids;
}

Result<std::optional<int64_t>> rename_person(db::Database& conn, int64_t person_id,
                                             std::string_view name) {
  // Checked first because an UPDATE that matches no row succeeds silently, and a missing person
  // would look like a finished rename.
  if (!LM_TRY(person_exists(conn, person_id)))
    return fail(AppError(AppError::Kind::kPersonMissing));
  db::Statement update = LM_TRY(conn.prepare(kSetNameSql));
  LM_TRY(update.bind(1, person_id));
  // An empty name is stored as NULL, not as an empty string. NULL never equals anything in the
  // name lookup, so several people can be unnamed at once; that is why this path skips the lookup.
  if (name.empty()) {
    LM_TRY(update.bind_null(2));
    LM_TRY(update.run());
    return std::optional<int64_t>();
  }
  db::Statement holder = LM_TRY(conn.prepare(kNameHolderSql));
  LM_TRY(holder.bind(1, name));
  LM_TRY(holder.bind(2, person_id));
  // The prepared update is dropped without running. If 2 is "Anna" and 9 is "ANNA", renaming 5 to
  // "anna" answers 2 and leaves 5 as it was.
  if (LM_TRY(holder.step())) return std::optional<int64_t>(holder.column_int64(0));
  LM_TRY(update.bind(2, name));
  LM_TRY(update.run());
  // An empty answer means the name was written; a filled one names the person who already has it.
  return std::optional<int64_t>();
}

Result<int64_t> merge_people(db::Database& conn, std::span<const int64_t> ids) {
  // Must come before front(), which is undefined on an empty span.
  if (ids.empty()) return fail(AppError(AppError::Kind::kPersonMissing));
  const int64_t kept = ids.front();
  if (!LM_TRY(person_exists(conn, kept))) return fail(AppError(AppError::Kind::kPersonMissing));
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  for (int64_t merged : ids.subspan(1)) {
    // Without this skip the last merge step would delete the kept person. Other duplicates need no
    // check: in {3, 8, 8} the second pass for 8 finds no person row, and COALESCE leaves the name
    // and cover of 3 unchanged.
    if (merged == kept) continue;
    for (const MergeStep& step : kMergeSteps) {
      // With k = 3 and m = 8, a step with kept_first binds ?1 = 3 and ?2 = 8, the others the
      // reverse. A wrong flag on the DELETE step would remove the kept person.
      const int64_t first = step.kept_first ? kept : merged;
      const int64_t second = step.kept_first ? merged : kept;
      LM_TRY(run_with(conn, step.sql, first,
                      step.binds_second ? std::optional<int64_t>(second) : std::nullopt));
    }
  }
  // These refer to k alone, so one run after the last merge covers what each of the merged people
  // brought in.
  for (std::string_view sql : kMergeCleanUps) LM_TRY(run_with(conn, sql, kept));
  LM_TRY(tx.commit());
  return kept;
}

Result<void> set_person_hidden(db::Database& conn, int64_t person_id, bool hidden) {
  const int changed = LM_TRY(
      run_with(conn, "UPDATE people SET hidden = ?2 WHERE id = ?1", person_id, hidden ? 1 : 0));
  // SQLite counts a matched row as changed even when the value stays the same, so 0 means no such
  // person and not that the flag was already set.
  if (changed == 0) return fail(AppError(AppError::Kind::kPersonMissing));
  return {};
}

Result<void> set_cover(db::Database& conn, int64_t person_id, int64_t face_id) {
  // The EXISTS test sits in the UPDATE itself, so the check and the write are one statement. A
  // result of 0 covers both a missing person and a face that is not on them.
  const int changed = LM_TRY(
      run_with(conn,
               "UPDATE people SET cover_face_id = ?2 WHERE id = ?1 AND EXISTS (SELECT 1 FROM "
               "faces WHERE id = ?2 AND person_id = ?1)",
               person_id, face_id));
  if (changed == 0) return fail(AppError(AppError::Kind::kFaceMissing));
  return {};
}

Result<Assignment> assign_face(db::Database& conn, int64_t face_id, const FaceTarget& target,
                               int64_t now_ms) {
  LM_TRY(face_person(conn, face_id));  // a missing face ends here, before a person is made
  const std::vector<int64_t> faces = LM_TRY(track_face_ids(conn, face_id));
  // Every person one of the track's faces is on now: a track can span people when grouping or
  // earlier edits split it, and each of them must lose its references to the moved faces.
  std::vector<int64_t> before;
  // This has to be read before the updates below overwrite person_id.
  for (int64_t f : faces) {
    if (std::optional<int64_t> person = LM_TRY(face_person(conn, f))) before.push_back(*person);
  }
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  Assignment done;
  if (const auto* person = std::get_if<FaceTarget::Person>(&target.value)) {
    // An unknown target returns before anything has been written, with the transaction not
    // committed.
    if (!LM_TRY(person_exists(conn, person->id))) {
      return fail(AppError(AppError::Kind::kPersonMissing));
    }
    done.person_id = person->id;
  } else {
    // The person is created inside the transaction, so a failure in a later step does not leave an
    // empty person behind.
    done.person_id = LM_TRY(create_person(conn, std::nullopt, false, now_ms));
  }
  for (int64_t f : faces) {
    // The 'user' mark has lasting effects: the review query passes over the face, and a merge
    // moves it even when the other side rejects it.
    LM_TRY(run_with(conn,
                    "UPDATE faces SET person_id = ?2, assigned_by = 'user', suggested_id = NULL, "
                    "suggested_score = NULL, grouped = 1 WHERE id = ?1",
                    f, done.person_id));
    LM_TRY(run_with(conn, "DELETE FROM face_rejections WHERE face_id = ?1 AND person_id = ?2", f,
                    done.person_id));
    // References the target already has to this face are kept; only those of other people go,
    // since they would describe someone with a face no longer on them.
    LM_TRY(run_with(conn, "DELETE FROM person_refs WHERE face_id = ?1 AND person_id != ?2", f,
                    done.person_id));
    LM_TRY(run_with(conn,
                    "UPDATE people SET cover_face_id = NULL WHERE cover_face_id = ?1 AND id != ?2",
                    f, done.person_id));
  }
  LM_TRY(tx.commit());
  // The target can be in the list when part of the track was on it already, and it is not a
  // previous owner.
  std::erase(before, done.person_id);
  // std::unique removes only neighbouring duplicates, so the sort must come first. With target 4,
  // {9, 4, 9, 2} becomes {9, 9, 2}, then {2, 9, 9}, then {2, 9}.
  std::sort(before.begin(), before.end());
  before.erase(std::unique(before.begin(), before.end()), before.end());
  done.previous = std::move(before);
  return done;
}

Result<void> remove_from_person(db::Database& conn, int64_t face_id, int64_t person_id) {
  // A face id that matches no row gives an empty list, so the loop is skipped and the call
  // succeeds without changes.
  const std::vector<int64_t> faces = LM_TRY(track_face_ids(conn, face_id));
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  for (int64_t f : faces) {
    LM_TRY(reject_person(conn, f, person_id));
    // The person_id condition protects faces of the track that are on somebody else. If faces 10
    // and 11 are on person 4 and 12 is on person 6, removing 4 frees 10 and 11, while 12 stays on
    // 6 and only gains a rejection of 4. Here grouped is set to 0, unlike in an assignment or a
    // merge.
    LM_TRY(run_with(conn,
                    "UPDATE faces SET person_id = NULL, assigned_by = NULL, suggested_id = NULL, "
                    "suggested_score = NULL, grouped = 0\n       WHERE id = ?1 AND person_id = ?2",
                    f, person_id));
    LM_TRY(run_with(conn, "DELETE FROM person_refs WHERE person_id = ?1 AND face_id = ?2",
                    person_id, f));
    LM_TRY(run_with(conn,
                    "UPDATE people SET cover_face_id = NULL WHERE id = ?1 AND cover_face_id = ?2",
                    person_id, f));
  }
  return tx.commit();
}

Result<DismissableFace> dismissable_face(db::Database& conn, int64_t face_id) {
  // A non-NULL time_ms marks a video face, which is filtered out here. The file_id must be present
  // because dismiss_face stores it with the box.
  db::Statement st = LM_TRY(
      conn.prepare("SELECT file_id, x, y, w, h, person_id, manual FROM faces WHERE id = ?1 AND "
                   "file_id IS NOT NULL AND time_ms IS NULL"));
  LM_TRY(st.bind(1, face_id));
  if (!LM_TRY(st.step())) return fail(AppError(AppError::Kind::kFaceMissing));
  DismissableFace face;
  face.file_id = st.column_int64(0);
  face.x = static_cast<float>(st.column_double(1));
  face.y = static_cast<float>(st.column_double(2));
  face.w = static_cast<float>(st.column_double(3));
  face.h = static_cast<float>(st.column_double(4));
  face.person_id = st.column_optional_int64(5);
  face.manual = st.column_int64(6) != 0;
  return face;
}

// `face` must be what dismissable_face returned for this same face_id: the box and the manual flag
// are taken from it, not read again from the row.
Result<void> dismiss_face(db::Database& conn, int64_t face_id, const DismissableFace& face) {
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  if (!face.manual) {
    // The insert and the delete share the transaction, so a detected face is never gone without
    // its box being kept, nor kept as dismissed while its row remains.
    db::Statement st = LM_TRY(conn.prepare(
        "INSERT INTO face_dismissals (file_id, x, y, w, h) VALUES (?1, ?2, ?3, ?4, ?5)"));
    LM_TRY(st.bind(1, face.file_id));
    LM_TRY(st.bind(2, static_cast<double>(face.x)));
    LM_TRY(st.bind(3, static_cast<double>(face.y)));
    LM_TRY(st.bind(4, static_cast<double>(face.w)));
    LM_TRY(st.bind(5, static_cast<double>(face.h)));
    LM_TRY(st.run());
  }
  LM_TRY(run_with(conn, "DELETE FROM faces WHERE id = ?1", face_id));
  return tx.commit();
}

Result<void> reject_suggestion(db::Database& conn, int64_t face_id, int64_t person_id) {
  const std::vector<int64_t> faces = LM_TRY(track_face_ids(conn, face_id));
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  for (int64_t f : faces) {
    LM_TRY(reject_person(conn, f, person_id));
    // Only a suggestion of this person is cleared; if another face of the track has somebody else
    // suggested, that one stays in the queue. Unlike remove_from_person, this leaves person_id and
    // the references alone.
    LM_TRY(run_with(conn,
                    "UPDATE faces SET suggested_id = NULL, suggested_score = NULL WHERE id = ?1 "
                    "AND suggested_id = ?2",
                    f, person_id));
  }
  return tx.commit();
}

}  // namespace people

namespace {

// A JSON array of each row's own JSON form.
template <typename Row>
nlohmann::ordered_json json_list(std::span<const Row> rows) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Row& row : rows) out.push_back(to_json(row));
  return out;
}

}  // namespace

nlohmann::ordered_json to_json(const PersonSummary& person) {
  // ordered_json keeps keys in the order they are inserted, so the order of these assignments is
  // the order of the output.
  nlohmann::ordered_json out;
  out["id"] = person.id;
  // The name is wrapped so that both branches share a type; the nullptr branch becomes a JSON
  // null, which keeps the key present for an unnamed person.
  out["name"] = person.name ? nlohmann::ordered_json(*person.name) : nullptr;
  out["coverFaceId"] =
      person.cover_face_id ? nlohmann::ordered_json(*person.cover_face_id) : nullptr;
  out["cover"] = person.cover ? nlohmann::ordered_json(*person.cover) : nullptr;
  out["hidden"] = person.hidden;
  out["photoCount"] = person.photo_count;
  out["videoCount"] = person.video_count;
  out["reviewCount"] = person.review_count;
  return out;
}

nlohmann::ordered_json to_json(std::span<const PersonSummary> people) { return json_list(people); }

nlohmann::ordered_json to_json(const ReviewItem& item) {
  nlohmann::ordered_json out;
  out["faceId"] = item.face_id;
  out["personId"] = item.person_id;
  out["personName"] = item.person_name ? nlohmann::ordered_json(*item.person_name) : nullptr;
  out["score"] = json_float(item.score);
  out["fileId"] = item.file_id;
  out["crop"] = item.crop;
  return out;
}

nlohmann::ordered_json to_json(std::span<const ReviewItem> items) { return json_list(items); }

Result<std::vector<FaceInfo>> SearchIndex::faces_in_file(int64_t file_id) {
  // Comes first, so a failure here returns before the library is read.
  LM_TRY(require_face_tier());
  std::vector<FaceInfo> faces = LM_TRY(on_library(
      [&](db::Database& conn) { return people::file_faces(conn, file_id, kCompactTier); }));
  // Kept outside the lambda because it must run after "index lock" is released: it reads the
  // library folder under a different lock.
  people::fill_stored_crops(*this, faces);
  return faces;
}

}  // namespace lumetra::index
