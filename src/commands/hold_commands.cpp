/*
 * Changes the hold before it emits the event, whose null payload does not tell which way it went,
 * so a listener that then reads the flag finds the new value.
 */
#include "commands/hold_commands.h"

namespace lumetra::commands {
namespace {

IpcReply set_hold(index::SearchIndex& index, EventSink& events, bool held) {
  index.jobs().set_user_hold(held);
  (void)events.emit(kIndexHoldEvent, "null");
  return nullptr;
}

}  // namespace

IpcReply pause_indexing(index::SearchIndex& index, EventSink& events) {
  return set_hold(index, events, true);
}

IpcReply resume_indexing(index::SearchIndex& index, EventSink& events) {
  return set_hold(index, events, false);
}

}  // namespace lumetra::commands
