// A grouping run's steps on the database (the computing is faces/grouping_run.h's): rescued
// names given back to the faces found again, the run's input read, and its decisions written
// (faces put on people or suggested for them, new people created).
//
// Thread contract: every function runs on the library connection the caller holds under "index
// lock" and returns AppError::Database, leaving the damage rule to the caller.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "library/db.h"
#include "library/face_box.h"

namespace lumetra::index::people {

// What a grouping run decided for a face on no person.
enum class Decision : uint8_t { kAssign = 0, kSuggest = 1, kNothing = 2 };

// A user-named face kept from a damaged library, waiting to be matched again.
struct RescuedFace {
  int64_t rowid = 0;
  std::string name;
  bool hidden = false;
  std::string hash;  // the content fingerprint of the file it was found in
  FaceBox box;
};

// Gives each rescued name, in rescued-row order, to the first face (by id) of the compact tier
// not placed by the user in a file of that fingerprint at the same place: the person of that
// name (the lowest id, case ignored) or a new one created at `now_ms`, as the user's choice; the
// rescued row then goes. One transaction; a name whose file is not found again stays.
Result<void> restore_rescued_names(db::Database& conn, int64_t now_ms);

// One face as a grouping run reads it.
struct GroupFace {
  int64_t id = 0;
  std::optional<int64_t> person_id;  // the person the face is on
  bool user_assigned = false;        // assigned_by = 'user'
  bool grouped = false;              // a grouping run has handled the face
  float quality = 0.0f;              // 0 to 1
  std::optional<int64_t> track_id;   // the video track; none for photos
  std::optional<int64_t> suggested_id;
  float suggested_score = 0.0f;  // 0 when none is stored
};

// Person id → stored reference face ids, ascending.
using StoredRefs = std::map<int64_t, std::vector<int64_t>>;

// What a grouping run starts from.
struct GroupingInput {
  std::vector<GroupFace> faces;       // the compact tier's faces of live files, by id
  std::unordered_set<int64_t> named;  // the people with a name
  std::vector<std::pair<int64_t, int64_t>> rejections;  // (face id, person id)
  StoredRefs refs;
};

Result<GroupingInput> load_grouping_input(db::Database& conn);

// One outcome of a run that changes its face.
struct ChangedAssignment {
  int64_t face_id = 0;
  Decision kind = Decision::kNothing;
  float score = 0.0f;
  int64_t person_id = 0;
};

// What a grouping run's write changed.
struct GroupingWritten {
  uint64_t assigned = 0;                // faces put on an existing person
  uint64_t suggested = 0;               // suggestions written (clearing one is not counted)
  uint64_t created = 0;                 // new people kept
  std::unordered_set<int64_t> touched;  // the people that gained faces
};

// One transaction: each change in order (assign puts the face on the person automatically,
// suggest writes the suggestion, nothing clears it; all mark the face grouped), then each
// cluster becomes a new person created at `now_ms` with its faces. Every face update requires
// person_id IS NULL, so a face the user placed meanwhile is left alone, and a new person none of
// whose faces could be taken is deleted again.
Result<GroupingWritten> write_grouping(db::Database& conn,
                                       std::span<const ChangedAssignment> changes,
                                       std::span<const std::vector<int64_t>> clusters,
                                       int64_t now_ms);

}  // namespace lumetra::index::people
