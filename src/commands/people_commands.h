// The people and face commands of the people pages: listing people, naming, merging, hiding and
// covering them, the faces of a person or of a file, assigning, removing and dismissing faces,
// and the review queue with its answers.
//
// Every edit commits its change first, then rebuilds the reference faces of the people concerned
// and asks for a regrouping (`regroup`, which returns at once); the edits that end in a rebuild
// refuse with "Turn on People in Settings first." before writing anything while People is off,
// so no change is stored behind a reported failure. Renaming, hiding and covers work on the
// stored rows whether People is on or not.
//
// Thread contract: callable from any thread; each takes SearchIndex's "index lock" once for its
// checks and its transaction, and releases it before the reference rebuild, the face store's
// update, the crop purge, the crop paths and the regroup request.
#pragma once

#include <functional>

#include "base/failure.h"
#include "commands/args.h"
#include "library/db_people.h"
#include "library/search_index.h"

namespace lumetra::commands {

// Asks for a background regrouping; returns at once.
using RequestRegroup = std::function<void()>;

// Arguments `personId` (required) and `limit` (absent or null: 60; negative: every face).
// Answers a JSON array of FaceInfo, best quality first, `personName` always null.
IpcReply person_faces(index::SearchIndex& index, const Json& args);

// Argument `fileId`. Answers a JSON array of FaceInfo, left to right.
IpcReply faces_in_file(index::SearchIndex& index, const Json& args);

// No arguments. Answers a JSON array of PersonSummary in display order: people without a face
// in an image or video file left out, named ones first by their lower-case names as UTF-8 bytes,
// then unnamed ones by photo + video count, larger first; ties by id.
IpcReply people_list(index::SearchIndex& index);

// Arguments `id` and `name`. The name is trimmed of white space; empty makes the person unnamed.
// A name holding a control character (C0, DEL, C1, a line or paragraph separator, a bidi
// embedding, override or isolate) or longer than 200 characters is refused as an argument error,
// nothing written. Answers null when done (and regroups), or the id of another person who already
// has the name in any ASCII case (nothing written).
IpcReply rename_person(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args);

// Argument `ids`: the first is the person that remains, the later ones are merged into it.
// Answers the remaining person's id.
IpcReply merge_people(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args);

// Arguments `personId` and `hidden`. Answers null.
IpcReply set_person_hidden(index::SearchIndex& index, const Json& args);

// Arguments `personId` and `faceId`, a face on that person. Answers null.
IpcReply set_cover(index::SearchIndex& index, const Json& args);

// Arguments `faceId` and `target` (FaceTarget). Moves the face and the rest of its video track to
// the target as the user's assignment; answers the person's id.
IpcReply assign_face(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args);

// Argument `faceId`. Takes the face (and its track's faces on the same person) off its person for
// good; an unassigned face changes nothing. Answers null.
IpcReply remove_face_from_person(index::SearchIndex& index, const RequestRegroup& regroup,
                                 const Json& args);

// Argument `faceId` of a photo face. Deletes it; a detected face's box is remembered so that
// indexing does not find it again. Answers null.
IpcReply dismiss_face(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args);

// Argument `personId` (absent or null: every person). Answers a JSON array of ReviewItem, best
// score first, ties by face id, at most 500.
IpcReply review_queue(index::SearchIndex& index, const Json& args);

// Arguments `faceId`, `personId` and `yes`. Yes assigns the face's track to the person; no
// rejects the person for the track and clears its suggestions of that person. Answers null.
IpcReply answer_review(index::SearchIndex& index, const RequestRegroup& regroup, const Json& args);

// {"type":"person","id":N} or {"type":"new"}; the type matched exactly, other members ignored.
// Refused: not an object, "type" missing, unknown or not text, a person target without an
// integer "id" in the signed 64-bit range. (A member given twice is refused by the argument
// parser, parse_named_args.)
Reasoned<index::FaceTarget> read_face_target(const Json& value);

}  // namespace lumetra::commands
