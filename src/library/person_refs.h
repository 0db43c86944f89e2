// Reference faces of people: the few faces (person_refs) by which grouping recognises a person.
// SearchIndex::rebuild_person_refs (defined in person_refs.cpp) chooses them from the person's
// faces and the face store; people::write_person_refs stores references chosen elsewhere
// (grouping picks its own).
//
// Thread contract: the index::people functions here run on the library connection the caller
// holds under "index lock"; they return AppError::Database and leave the damage rule to the
// caller. reference_key is pure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index {

// The reference faces to store for one person, in the order they were chosen.
struct PersonRefs {
  int64_t person_id = 0;
  std::vector<int64_t> face_ids;

  bool operator==(const PersonRefs&) const = default;
};

// How a candidate face ranks among a person's faces (higher first): its quality (0 to 1), plus 1
// when the user put the face on the person, so that every face the user placed comes before every
// face grouping placed.
inline float reference_key(float quality, bool user_assigned) {
  return quality + (user_assigned ? 1.0f : 0.0f);
}

namespace people {

// Stores each entry's face ids as that person's reference faces (replace_person_refs), in list
// order, stopping at the first person that fails; the people before it keep their new rows.
// Errors: AppError::Database.
Result<void> write_person_refs(db::Database& conn, std::span<const PersonRefs> entries);

// Replaces the person's person_refs rows by `face_ids`, inserted in that order, in one
// transaction; a face id given twice is stored once. An empty list only deletes (a person id that
// names nobody is then no error); a person or face id without its row fails the insert, as the
// foreign keys are on. On any failure the transaction is rolled back and the person keeps the rows
// it had. Errors: AppError::Database.
Result<void> replace_person_refs(db::Database& conn, int64_t person_id,
                                 std::span<const int64_t> face_ids);

}  // namespace people
}  // namespace lumetra::index
