// Background regrouping of faces into people after a change by hand (a face assigned, added,
// dismissed or removed, people merged or renamed): the command asks with request_regroup and
// returns at once; a thread of its own runs the grouping and tells the pages with
// "people-changed" when the grouping changed anything.
//
// Thread contract: request_regroup may be called from any thread, any number of times at once.
// Two process-wide flags guarantee that at most one regroup thread runs and that every request
// is followed by a grouping that starts after it; requests that arrive while a grouping runs are
// served together by one more run.
#pragma once

#include <string_view>

#include "indexing/worker.h"

namespace lumetra::index {

inline constexpr std::string_view kPeopleChangedEvent = "people-changed";

// Asks for a regrouping and starts the regroup thread (through context.start_thread) unless one
// runs. Never fails: when no thread can be started, the request stays pending and the next
// request tries again.
void request_regroup(IndexingContext context);

// The regroup thread's body: runs context.run_grouping while requests are pending (none without
// context.face_services), emits "people-changed" (payload null) after a run that changed
// something, and ends when no request is left. A grouping error is logged (log_grouping_failure)
// but for AppError::PeopleOff; failed emits are dropped.
void regroup_loop(const IndexingContext& context);

}  // namespace lumetra::index
