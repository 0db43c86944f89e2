#include "indexing/regroup.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <utility>

#include "faces/grouping_run.h"

namespace lumetra::index {
namespace {

// A regrouping was asked for and has not started yet.
std::atomic<bool> g_requested{false};
// A regroup thread exists and looks at g_requested again before it ends.
std::atomic<bool> g_running{false};

// One grouping run; true when it changed something.
bool regroup_once(const IndexingContext& context) {
  if (!context.face_services || !context.index || !context.run_grouping) return false;
  try {
    Result<faces::GroupingStats> stats = context.run_grouping(*context.index);
    if (!stats && stats.error() != AppError::Kind::kPeopleOff) log_grouping_failure(stats.error());
    return stats && stats->changed();
  } catch (const std::exception&) {
    // A poisoned lock abandons this run only; the thread must live on to clear g_running, or
    // no regrouping would ever start again.
    return false;
  }
}

}  // namespace

Result<faces::GroupingStats> run_grouping_now(SearchIndex& index) {
  return faces::group::run_grouping(index, index.now_ms());
}

void log_grouping_failure(const AppError& error) {
  std::fprintf(stderr, "lumetra: grouping faces into people failed: %s\n", error.message().c_str());
}

void request_regroup(IndexingContext context) {
  g_requested.store(true);
  if (g_running.exchange(true)) return;  // the running thread will see the request
  ThreadStarter start = context.start_thread;
  if (!start([context = std::move(context)] { regroup_loop(context); })) {
    // No thread: give the next request the chance to start one; the request stays pending.
    g_running.store(false);
  }
}

void regroup_loop(const IndexingContext& context) {
  for (;;) {
    if (!g_requested.exchange(false)) {
      g_running.store(false);
      if (!g_requested.load()) return;
      // A request arrived between the two looks: serve it, unless a new thread took over.
      if (g_running.exchange(true)) return;
      continue;
    }
    if (regroup_once(context) && context.shell) {
      (void)context.shell->emit(kPeopleChangedEvent, "null");
    }
  }
}

}  // namespace lumetra::index
