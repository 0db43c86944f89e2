// The people of the library: the readers (the person of a face, whether a person exists, the
// stored faces of a person or of a file as FaceInfo, the people list's rows as PersonSummary and
// its display order, the review queue as ReviewItem, the faces of a video track), the user's
// edits (names, merges, hidden flags, covers, assigning, removing and dismissing faces, answers
// to suggestions), and SearchIndex::faces_in_file (defined here) behind the faces_in_file command
// and the add-face command.
//
// Thread contract: the index::people functions run on the library connection the caller holds
// under "index lock"; they return AppError::Database and leave the damage rule to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "library/db.h"
#include "library/face_info.h"
#include "library/search_index.h"

namespace lumetra::index {

// One person as the people pages list it.
struct PersonSummary {
  int64_t id = 0;
  std::optional<std::string> name;
  // The chosen cover while it is on the person, live and of the tier; else the best such face.
  std::optional<int64_t> cover_face_id;
  std::optional<FaceCrop> cover;  // set exactly when cover_face_id is
  bool hidden = false;
  uint64_t photo_count = 0;   // distinct image files with a face of the person
  uint64_t video_count = 0;   // distinct video files likewise
  uint64_t review_count = 0;  // faces suggested for the person, not on it, not placed by the user

  bool operator==(const PersonSummary&) const = default;
};

// id, name, coverFaceId, cover, hidden, photoCount, videoCount, reviewCount, all present, in that
// order.
nlohmann::ordered_json to_json(const PersonSummary& person);
nlohmann::ordered_json to_json(std::span<const PersonSummary> people);

// One pending suggestion of the review queue.
struct ReviewItem {
  int64_t face_id = 0;
  int64_t person_id = 0;  // the suggested person
  std::optional<std::string> person_name;
  float score = 0;
  int64_t file_id = 0;
  FaceCrop crop;

  bool operator==(const ReviewItem&) const = default;
};

// faceId, personId, personName, score (shortest single-precision form, null when not finite),
// fileId, crop, all present, in that order.
nlohmann::ordered_json to_json(const ReviewItem& item);
nlohmann::ordered_json to_json(std::span<const ReviewItem> items);

// Whom a face is put on: an existing person, or a new unnamed one the assignment creates.
struct FaceTarget {
  struct Person {
    int64_t id = 0;
    bool operator==(const Person&) const = default;
  };
  struct New {
    bool operator==(const New&) const = default;
  };
  std::variant<Person, New> value;

  bool operator==(const FaceTarget&) const = default;
};

// What an assignment did: the person the faces are on now, and the other people that had one of
// the moved faces before (distinct, ascending), whose references must be rebuilt.
struct Assignment {
  int64_t person_id = 0;
  std::vector<int64_t> previous;

  bool operator==(const Assignment&) const = default;
};

// A photo face that dismiss_face may delete.
struct DismissableFace {
  int64_t file_id = 0;
  float x = 0, y = 0, w = 0, h = 0;
  std::optional<int64_t> person_id;
  bool manual = false;  // drawn by the user
};

namespace people {

// The person the face is on, none when it is on nobody. Errors: AppError::FaceMissing when no
// face has that id; AppError::Database.
Result<std::optional<int64_t>> face_person(db::Database& conn, int64_t face_id);

// Whether a person row has that id. Errors: AppError::Database.
Result<bool> person_exists(db::Database& conn, int64_t person_id);

// The live faces of the person in `tier`, best quality first, ties by id; at most `limit` (a
// negative limit lists them all). personName is left none and crop empty.
Result<std::vector<FaceInfo>> person_faces(db::Database& conn, int64_t person_id,
                                           std::string_view tier, int64_t limit);

// Every face of the file in `tier`, by x, then y, then id, with its person's id and name; crop
// left empty.
Result<std::vector<FaceInfo>> file_faces(db::Database& conn, int64_t file_id,
                                         std::string_view tier);

// Every person with its cover face and counts in `tier`, in table order, cover left none.
Result<std::vector<PersonSummary>> people_rows(db::Database& conn, std::string_view tier);

// Leaves out the people without a face in an image or video file and sorts the rest stably:
// named people first, by the full lower-case form of the name compared as UTF-8 bytes, then by
// id; unnamed ones by photo + video count, larger first, then by id. Pure.
void order_for_display(std::vector<PersonSummary>& people);

// The pending suggestions of `tier` (for one person, or all when none), best score first, ties
// by face id, at most `limit`; crop left empty.
Result<std::vector<ReviewItem>> review_items(db::Database& conn, std::string_view tier,
                                             std::optional<int64_t> person_id, int64_t limit);

// The face and every other face of its video track, by id; empty when no face has that id.
Result<std::vector<int64_t>> track_face_ids(db::Database& conn, int64_t face_id);

// Gives the person the name `name` (already trimmed; empty makes it unnamed) unless another
// person has it in any ASCII case: then answers that person's id (the lowest) and writes nothing.
// Errors: AppError::PersonMissing; AppError::Database.
Result<std::optional<int64_t>> rename_person(db::Database& conn, int64_t person_id,
                                             std::string_view name);

// Merges every later id of `ids` into the first (k), in order, in one transaction, ids equal to
// k skipped and ids of no person changing nothing; k takes a merged person's name and cover only
// where it has none. Faces grouping put on one side and the other side rejects become
// unassigned; faces the user placed move. Then faces on k lose their rejections and suggestions
// of k. Answers k. Errors: AppError::PersonMissing (empty ids, or k names nobody; nothing
// written); AppError::Database (rolled back).
Result<int64_t> merge_people(db::Database& conn, std::span<const int64_t> ids);

// Errors: AppError::PersonMissing when no row has the id; AppError::Database.
Result<void> set_person_hidden(db::Database& conn, int64_t person_id, bool hidden);

// Makes the face the person's chosen cover. Errors: AppError::FaceMissing when the face is not
// on that person (or either is gone); AppError::Database.
Result<void> set_cover(db::Database& conn, int64_t person_id, int64_t face_id);

// The user's assignment of the face and the rest of its video track to `target`, in one
// transaction: user-assigned, suggestion cleared, grouped, the target's rejection lifted; every
// other person loses its references to the moved faces and a cover among them. `now_ms` is the
// created_at of a new person. Errors: AppError::FaceMissing (before the target is looked at);
// AppError::PersonMissing (nothing changed); AppError::Database (rolled back).
Result<Assignment> assign_face(db::Database& conn, int64_t face_id, const FaceTarget& target,
                               int64_t now_ms);

// Takes the faces of the face's track that are on `person_id` off it, with grouped 0, records the
// rejection of that person for every face of the track, and drops the person's references and
// cover among them; one transaction. Errors: AppError::Database (rolled back).
Result<void> remove_from_person(db::Database& conn, int64_t face_id, int64_t person_id);

// The live photo face `face_id`, as dismiss_face needs it. Errors: AppError::FaceMissing (no such
// face, a video face, a retired file's face); AppError::Database.
Result<DismissableFace> dismissable_face(db::Database& conn, int64_t face_id);

// Deletes the face; a detected one leaves its box in face_dismissals. One transaction.
// Errors: AppError::Database (rolled back).
Result<void> dismiss_face(db::Database& conn, int64_t face_id, const DismissableFace& face);

// The no of the review queue: every face of the track rejects `person_id` and loses a suggestion
// of it; one transaction. A face id of no face writes nothing. Errors: AppError::Database (also
// when no person has the id; rolled back).
Result<void> reject_suggestion(db::Database& conn, int64_t face_id, int64_t person_id);

// Sets the crop of each face to its stored form, reading the library folder under "index dir
// lock"; callers run it after releasing "index lock".
void fill_stored_crops(const SearchIndex& index, std::vector<FaceInfo>& faces);

// Sets each person's cover crop from cover_face_id, and each item's crop, reading the library
// folder under "index dir lock"; callers run them after releasing "index lock".
void fill_cover_crops(const SearchIndex& index, std::vector<PersonSummary>& people);
void fill_review_crops(const SearchIndex& index, std::vector<ReviewItem>& items);

}  // namespace people
}  // namespace lumetra::index
