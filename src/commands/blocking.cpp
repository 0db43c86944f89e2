#include "commands/blocking.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/usable_cores.h"

namespace lumetra::commands {
namespace {

// As many blocking threads as a busy machine could want; a cap only against runaway growth.
constexpr size_t kMaxBlockingThreads = 512;
constexpr std::chrono::seconds kBlockingIdleTime{10};

}  // namespace

WorkPool::WorkPool(size_t max_threads, std::optional<std::chrono::milliseconds> idle_time)
    : max_threads_(std::max<size_t>(max_threads, 1)), idle_time_(idle_time) {}

bool WorkPool::submit(Job job) {
  NamedMutex::Guard lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
    ready_.notify_one();
    return true;
  }
  try {
    std::thread(&WorkPool::work, this).detach();
    ++threads_;
  } catch (const std::system_error&) {
    if (threads_ == 0) {
      jobs_.pop_back();
      return false;
    }
  }
  ready_.notify_one();
  return true;
}

void WorkPool::work() {
  for (;;) {
    Job job;
    {
      NamedMutex::Guard lock(mu_);
      ++idle_;
      auto has_job = [&]() LM_REQUIRES(mu_) { return !jobs_.empty(); };
      bool got = true;
      if (idle_time_) {
        got = ready_.wait_for(lock, *idle_time_, has_job);
      } else {
        ready_.wait(lock, has_job);
      }
      --idle_;
      if (!got) {
        --threads_;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {  // NOLINT(bugprone-empty-catch): jobs answer their own failures
    }
  }
}

WorkPool& task_pool() {
  // Never destroyed: detached threads may still wait on it while the process exits.
  static auto* pool = new WorkPool(usable_cores(), std::nullopt);
  return *pool;
}

WorkPool& blocking_pool() {
  static auto* pool = new WorkPool(kMaxBlockingThreads, kBlockingIdleTime);
  return *pool;
}

}  // namespace lumetra::commands
