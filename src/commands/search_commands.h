// The search command: search_files reads a search request, its filters and its limit, runs the
// search task on the calling thread and answers the hits as the search pages read them.
//
// Thread contract: call from a blocking worker thread (the dispatcher's pool); the search takes
// the state objects' locks one at a time.
#pragma once

#include "commands/app.h"
#include "commands/args.h"

namespace lumetra::commands {

// Arguments `request` (required), `filters` and `limit` (both optional, absent or null: every
// filter at its default, 60 hits). Answers a JSON array of SearchHit, or the search's AppError.
IpcReply search_files(const App& app, const Json& args);

}  // namespace lumetra::commands
