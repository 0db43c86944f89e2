// A oneTBB arena whose worker threads carry a name: a prefix followed by the thread's slot in the
// arena ("lumetra-scan-3"), so a stack dump or `top -H` shows whose work a thread does. A thread
// that joins from outside (a caller of execute) keeps its own name.
//
// Thread contract: as tbb::task_arena; the arena is set up in the constructor and torn down in
// the destructor, which must not run while work is inside it.
#pragma once

#include <optional>
#include <string>

#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

namespace lumetra {

class NamedArena {
 public:
  // An initialised arena of `threads` slots, `reserved_for_masters` of them kept for threads that
  // join through execute. Throws what oneTBB throws when the arena cannot be set up.
  NamedArena(std::string prefix, int threads, unsigned reserved_for_masters = 1);
  NamedArena(const NamedArena&) = delete;
  NamedArena& operator=(const NamedArena&) = delete;
  ~NamedArena();

  tbb::task_arena& arena() { return arena_; }

 private:
  class Observer : public tbb::task_scheduler_observer {
   public:
    Observer(tbb::task_arena& arena, const std::string& prefix);
    ~Observer() override;
    void on_scheduler_entry(bool worker) override;

   private:
    const std::string& prefix_;
  };

  std::string prefix_;
  tbb::task_arena arena_;
  std::optional<Observer> observer_;  // last: it stops observing before the arena goes
};

}  // namespace lumetra
