// pause_indexing and resume_indexing: the user's hold on indexing. The hold is a flag, not a
// counter, and is not saved: a new start begins unpaused. Every stage of a folder job waits at its
// pause points while it is set; setting it never interrupts a file being extracted or stored.
//
// Thread contract: callable from any thread; the flag lives under SearchIndex's "hold lock"
// (a poisoned lock throws LockPoisoned "hold lock poisoned").
#pragma once

#include <string_view>

#include "base/events.h"
#include "commands/args.h"
#include "library/search_index.h"

namespace lumetra::commands {

inline constexpr std::string_view kIndexHoldEvent = "index-hold";

// Sets the user hold, wakes every waiter at the pause gate and emits "index-hold" (payload null;
// a failed emit is ignored). Answers null.
IpcReply pause_indexing(index::SearchIndex& index, EventSink& events);

// Clears the user hold, wakes every waiter and emits "index-hold". Answers null.
IpcReply resume_indexing(index::SearchIndex& index, EventSink& events);

}  // namespace lumetra::commands
