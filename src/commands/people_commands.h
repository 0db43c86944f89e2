// The people and face commands: person_faces (the best faces of one person, for the cover
// chooser) and faces_in_file (every face of one picture or video, for the viewer). Both read
// the library and write nothing; they refuse while People is off.
//
// Thread contract: callable from any thread; each takes SearchIndex's "index lock" only for its
// query and builds the crop paths after releasing it.
#pragma once

#include "commands/args.h"
#include "library/search_index.h"

namespace lumetra::commands {

// Arguments `personId` (required) and `limit` (absent or null: 60; negative: every face).
// Answers a JSON array of FaceInfo, best quality first, `personName` always null.
IpcReply person_faces(index::SearchIndex& index, const Json& args);

// Argument `fileId`. Answers a JSON array of FaceInfo, left to right.
IpcReply faces_in_file(index::SearchIndex& index, const Json& args);

}  // namespace lumetra::commands
