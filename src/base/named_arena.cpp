/*
 * Renames TBB worker threads to a prefix plus their arena slot as they join.
 */
#include "base/named_arena.h"

#include <utility>

#include "base/thread_name.h"

namespace lumetra {

NamedArena::Observer::Observer(tbb::task_arena& arena, const std::string& prefix)
    : tbb::task_scheduler_observer(arena), prefix_(prefix) {
  // Comes last because callbacks may start at once and read prefix_.
  observe(true);
}

// Ends callbacks while prefix_ still exists.
NamedArena::Observer::~Observer() { observe(false); }

void NamedArena::Observer::on_scheduler_entry(bool worker) {
  // Application threads that join keep their own names.
  if (worker) {
    set_current_thread_name(prefix_ + std::to_string(tbb::this_task_arena::current_thread_index()));
  }
}

NamedArena::NamedArena(std::string prefix, int threads, unsigned reserved_for_masters)
    : prefix_(std::move(prefix)), arena_(threads, reserved_for_masters) {
  arena_.initialize();
  // Emplaced late so observation starts on an initialized arena.
  observer_.emplace(arena_, prefix_);
}

NamedArena::~NamedArena() = default;

}  // namespace lumetra
