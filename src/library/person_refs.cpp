/*
 * Chooses the reference faces of people and stores them as person_refs rows. A rebuild goes
 * through three steps: it reads candidate faces with their keys from the library, lets the face
 * store pick among those whose vectors are loaded, and writes the picks back. The library and the
 * face store are entered one after the other, not nested, and plain face ids carry the result
 * between them. Each person is written in a transaction of their own.
 */
#include "library/person_refs.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "library/search_index.h"

namespace lumetra::index {
namespace {

// The third column is 1, 0 or NULL. Faces without a file, or of another tier, are left out here
// and so cannot become references.
constexpr std::string_view kCandidatesSql =
    "SELECT id, quality, assigned_by = 'user' FROM faces WHERE person_id = ?1 AND file_id IS NOT "
    "NULL AND tier = ?2";

// A face that may become a reference of its person: its id and its reference_key.
using FaceCandidates = std::vector<std::pair<int64_t, float>>;

// The candidates of every person, in the order of `person_ids`, from one prepared statement.
Result<std::vector<FaceCandidates>> read_candidates(db::Database& conn,
                                                    std::span<const int64_t> person_ids) {
  db::Statement st = LM_TRY(conn.prepare(kCandidatesSql));
  std::vector<FaceCandidates> out;
  out.reserve(person_ids.size());
  for (int64_t person : person_ids) {
    LM_TRY(st.bind(1, person));
    LM_TRY(st.bind(2, kCompactTier));
    FaceCandidates& faces = out.emplace_back();
    while (LM_TRY(st.step())) {
      // A NULL comparison (no assigned_by) counts as not the user's.
      const bool user = !st.is_null(2) && st.column_int64(2) != 0;
      faces.emplace_back(st.column_int64(0),
                         reference_key(static_cast<float>(st.column_double(1)), user));
    }
  }
  return out;
}

// The chosen reference faces of each person, under the read side of "face lock".
std::vector<PersonRefs> choose_references(const EmbeddingStore& store,
                                          std::span<const int64_t> person_ids,
                                          const std::vector<FaceCandidates>& candidates) {
  // Store rows are used only inside this call. The picks are turned back into face ids before it
  // returns, since a row number means nothing once the store changes.
  const std::unordered_map<int64_t, size_t> rows = store.index_by_id();
  std::vector<PersonRefs> out;
  out.reserve(person_ids.size());
  std::vector<std::pair<size_t, float>> loaded;
  for (size_t i = 0; i < person_ids.size(); ++i) {
    loaded.clear();
    for (const auto& [face_id, key] : candidates[i]) {
      auto found = rows.find(face_id);
      if (found != rows.end()) loaded.emplace_back(found->second, key);
    }
    // A person with no loaded face still gets an entry. Its empty list later deletes the rows
    // stored before.
    PersonRefs& refs = out.emplace_back(PersonRefs{person_ids[i], {}});
    for (size_t row : store.pick_references(loaded)) refs.face_ids.push_back(store.id(row));
  }
  return out;
}

}  // namespace

namespace people {

Result<void> write_person_refs(db::Database& conn, std::span<const PersonRefs> entries) {
  for (const PersonRefs& entry : entries) {
    LM_TRY(replace_person_refs(conn, entry.person_id, entry.face_ids));
  }
  return {};
}

Result<void> replace_person_refs(db::Database& conn, int64_t person_id,
                                 std::span<const int64_t> face_ids) {
  db::Transaction tx = LM_TRY(db::Transaction::begin(conn));
  {
    db::Statement clear = LM_TRY(conn.prepare("DELETE FROM person_refs WHERE person_id = ?1"));
    LM_TRY(clear.bind(1, person_id));
    LM_TRY(clear.run());
  }
  if (!face_ids.empty()) {
    // OR IGNORE skips a repeated pair but does not cover foreign keys, so an unknown face id still
    // fails and the transaction is not committed.
    db::Statement insert = LM_TRY(
        conn.prepare("INSERT OR IGNORE INTO person_refs (person_id, face_id) VALUES (?1, ?2)"));
    for (int64_t face_id : face_ids) {
      LM_TRY(insert.bind(1, person_id));
      LM_TRY(insert.bind(2, face_id));
      LM_TRY(insert.run());
    }
  }
  return tx.commit();
}

}  // namespace people

Result<void> SearchIndex::rebuild_person_refs(std::span<const int64_t> person_ids) {
  // Checked before the empty list, so that with the face tier off even an empty call reports the
  // error.
  LM_TRY(require_face_tier());
  if (person_ids.empty()) return {};
  std::vector<FaceCandidates> candidates =
      LM_TRY(on_library([&](db::Database& conn) { return read_candidates(conn, person_ids); }));
  std::vector<PersonRefs> chosen = read_face_vectors([&](const EmbeddingStore& store) {
    return choose_references(store, person_ids, candidates);
  });
  return on_library([&](db::Database& conn) { return people::write_person_refs(conn, chosen); });
}

}  // namespace lumetra::index
