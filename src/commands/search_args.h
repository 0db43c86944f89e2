// The readers of search_files' arguments: the `request` (a SearchRequest tagged by "type") and
// the `filters`. Each gives the value, or the reason the command puts in its argument error
// ("invalid args `request` for command `search_files`: " + reason).
//
// Thread contract: pure functions; safe on any thread.
#pragma once

#include "base/failure.h"
#include "commands/args.h"
#include "search/search_types.h"

namespace lumetra::commands {

// The tag is matched exactly; members the kind does not list are ignored. Refused: a missing or
// unknown "type", a missing required member, a member of the wrong JSON type (an integer outside
// the signed 64-bit range, a negative `face`, a `query` or `path` that is not text).
Reasoned<search::SearchRequest> read_search_request(const Json& value);

// Absent (null pointer) or null: every member at its default. `favoritesOnly` and `peopleMode`
// given as null are refused; null lists are the same as absent ones.
Reasoned<search::Filters> read_filters(const Json* value);

}  // namespace lumetra::commands
