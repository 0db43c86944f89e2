// Running a command's long work off the caller's thread, the way the dispatcher's blocking pool
// does: the body runs on a thread of its own while the caller waits for its outcome. A body that
// ends by an exception (a poisoned lock, running out of memory) does not take the caller down:
// its text comes back as AppError::Io.
//
// Thread contract: may be called from any thread; the body must not need the calling thread.
#pragma once

#include <exception>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace lumetra::commands {

// The text a task that ended by something other than a std::exception reports.
inline constexpr const char* kTaskAborted = "the task ended abnormally";

// Runs `body` (returning Result<T>) on a new thread and waits for it. Returns the body's result,
// or AppError::Io with the exception's text when the body threw, or AppError::Io when no thread
// could be started.
template <typename F>
auto run_blocking(F&& body) -> std::invoke_result_t<F> {
  try {
    auto task = std::async(std::launch::async, std::forward<F>(body));
    return task.get();
  } catch (const std::exception& e) {
    return fail(AppError::io(std::string(e.what())));
  } catch (...) {
    return fail(AppError::io(std::string(kTaskAborted)));
  }
}

}  // namespace lumetra::commands
