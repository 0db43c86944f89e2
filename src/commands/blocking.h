// The dispatcher's two thread pools and run_blocking. Tasks run on a fixed pool of one thread per
// processor the process may use; long, blocking work runs on the blocking pool, which starts a
// thread whenever every thread it has is busy (up to a high cap) and lets a thread go after a quiet
// spell, so a body that waits for another blocking body never starves. run_blocking hands a body to
// the blocking pool and waits for its outcome; a body that ends by an exception (a poisoned lock,
// running out of memory) does not take the caller down: its text comes back as AppError::Io.
//
// Thread contract: every function may be called from any thread; a body run by run_blocking must
// not need the calling thread. The pools live until the process ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/named_mutex.h"
#include "base/result.h"

namespace lumetra::commands {

// The text a task that ended by something other than a std::exception reports.
inline constexpr const char* kTaskAborted = "the task ended abnormally";

// Threads started on demand, at most `max_threads`; with an idle time, a thread that found no
// work for that long ends. A job must not throw (it is run under a catch-all that drops the
// exception). Submitting never blocks.
class WorkPool {
 public:
  using Job = std::function<void()>;

  WorkPool(size_t max_threads, std::optional<std::chrono::milliseconds> idle_time);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `job`, starting a thread when none is idle and the cap allows one. Returns false when
  // no thread could be started and none is left to take the job (the job is then dropped).
  bool submit(Job job) LM_EXCLUDES(mu_);

 private:
  void work() LM_EXCLUDES(mu_);

  const size_t max_threads_;
  const std::optional<std::chrono::milliseconds> idle_time_;
  NamedMutex mu_{"pool lock"};
  NamedCondVar ready_;
  std::deque<Job> jobs_ LM_GUARDED_BY(mu_);
  size_t threads_ LM_GUARDED_BY(mu_) = 0;
  size_t idle_ LM_GUARDED_BY(mu_) = 0;
};

// The fixed pool of the dispatcher's tasks.
WorkPool& task_pool();
// The growing pool of blocking work.
WorkPool& blocking_pool();

// Runs `body` (returning Result<T>) on the blocking pool and waits for it. Returns the body's
// result, or AppError::Io with the exception's text when the body threw, or AppError::Io when no
// thread could take it.
template <typename F>
auto run_blocking(F&& body) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  // The body's exception becomes its answer on the thread that threw it, so the exception object
  // never crosses threads. `body` is taken by reference: the caller waits for the answer.
  auto guarded = [&body]() -> R {
    try {
      return body();
    } catch (const std::exception& e) {
      return fail(AppError::io(std::string(e.what())));
    } catch (...) {
      return fail(AppError::io(std::string(kTaskAborted)));
    }
  };
  try {
    auto task = std::make_shared<std::packaged_task<R()>>(guarded);
    std::future<R> outcome = task->get_future();
    if (!blocking_pool().submit([task] { (*task)(); })) {
      return fail(AppError::io(std::string("no thread could be started")));
    }
    return outcome.get();
  } catch (const std::exception& e) {
    return fail(AppError::io(std::string(e.what())));
  } catch (...) {
    return fail(AppError::io(std::string(kTaskAborted)));
  }
}

}  // namespace lumetra::commands
