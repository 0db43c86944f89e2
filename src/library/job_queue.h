// JobQueue: the indexing queue of the open library with the cancel flag its worker reads and the
// pause gate the user holds. SearchIndex owns one; the worker, the commands and every long loop
// reach it through SearchIndex::jobs().
//
// Thread contract: every member function may be called from any thread. A lock that a failing
// thread left poisoned makes later users throw LockPoisoned ("job lock poisoned", ...).
//
// Lock order: "job lock" → "hold lock". "hold lock" guards one value and is held around no other
// lock except as the innermost one.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/named_mutex.h"
#include "base/result.h"

namespace lumetra::index {

// The queue as it is at one moment.
struct JobState {
  std::deque<std::string> queue;       // folder ids waiting, first in first out
  std::optional<std::string> current;  // the folder being indexed
  bool running = false;                // a worker thread is active
  bool blocked = false;                // an operation needs the library to itself

  // Whether `folder_id` is queued or being indexed.
  bool contains(std::string_view folder_id) const;
};

class JobQueue {
 public:
  // --- The queue, behind "job lock", and the cancel flag.

  // A copy of the queue as it is now.
  JobState job_snapshot() const LM_EXCLUDES(job_mu_);
  // The id of the folder being indexed, or none while the worker is idle.
  std::optional<std::string> current_job_folder() const LM_EXCLUDES(job_mu_);
  // Takes every queue entry equal to `folder_id` off the queue; the others keep their order and
  // the folder being indexed is not touched.
  void remove_queued_folder(std::string_view folder_id) LM_EXCLUDES(job_mu_);
  // Whether a worker runs or folders wait; a blocked queue alone is not busy.
  bool indexing_busy() const LM_EXCLUDES(job_mu_);

  // Appends the folders that are neither queued nor being indexed. Returns true when the caller
  // must start a worker: there is work, none runs and the queue is not blocked (running is then
  // already set). SearchIndex::enqueue adds the library's damage state to this.
  bool enqueue(std::span<const std::string> folder_ids) LM_EXCLUDES(job_mu_);

  // For the worker: clears the cancel flag and takes the next folder (it becomes current and
  // running stays set). Returns nothing, with running and current cleared, when the queue is
  // empty or blocked; the worker then ends.
  std::optional<std::string> next_job() LM_EXCLUDES(job_mu_);

  // For the worker: the current folder is done.
  void finish_job() LM_EXCLUDES(job_mu_);

  // The worker enqueue() asked for could not start: running is cleared, so that the next
  // enqueue() starts one.
  void worker_not_started() LM_EXCLUDES(job_mu_);
  // The worker stopped outside a folder's job: running and current are cleared.
  void worker_stopped() LM_EXCLUDES(job_mu_);

  // For operations that need the library to themselves (reopen, rebuild, backup, restore, data
  // folder move): sets `blocked`. Errors: AppError::IndexBusy while a worker runs or another
  // such operation holds it. Pair with unblock_jobs() whatever the outcome.
  Result<void> block_jobs() LM_EXCLUDES(job_mu_);
  void unblock_jobs() LM_EXCLUDES(job_mu_);

  // Stops the running work: clears the queue when asked (current stays), raises the cancel flag
  // and wakes every thread waiting at the pause gate.
  void cancel_jobs(bool clear_queue) LM_EXCLUDES(job_mu_, hold_mu_);
  // The cancel flag, for long loops to read between items.
  bool cancelled() const { return cancel_.load(std::memory_order_acquire); }
  const std::atomic<bool>& cancel_flag() const { return cancel_; }

  // Test hook: runs `edit` on the queue under "job lock", to set up states such as a worker
  // that runs or a folder being indexed.
  void edit_jobs_for_test(const std::function<void(JobState&)>& edit) LM_EXCLUDES(job_mu_);

  // --- The pause gate, behind "hold lock".

  // Whether the user paused indexing.
  bool user_hold() const LM_EXCLUDES(hold_mu_);

  // Pauses (true) or resumes (false) indexing and wakes every waiter at the gate.
  void set_user_hold(bool held) LM_EXCLUDES(hold_mu_);

  // Blocks while indexing is paused and not cancelled; returns at once when it is not paused.
  void wait_while_held() LM_EXCLUDES(hold_mu_);

 private:
  mutable NamedMutex job_mu_{"job lock"};
  JobState jobs_ LM_GUARDED_BY(job_mu_);

  mutable NamedMutex hold_mu_{"hold lock"};
  NamedCondVar hold_changed_;
  bool user_hold_ LM_GUARDED_BY(hold_mu_) = false;

  std::atomic<bool> cancel_{false};
};

// A block of the queue (JobQueue::block_jobs) held for a scope: unblocked when destroyed.
class JobsBlock {
 public:
  // Errors: block_jobs's AppError::IndexBusy.
  static Result<JobsBlock> take(JobQueue& jobs);
  JobsBlock(JobsBlock&& other) noexcept : jobs_(std::exchange(other.jobs_, nullptr)) {}
  JobsBlock& operator=(JobsBlock&&) = delete;
  JobsBlock(const JobsBlock&) = delete;
  JobsBlock& operator=(const JobsBlock&) = delete;
  ~JobsBlock() { release(); }
  // Unblocks now; the destructor then does nothing.
  void release();

 private:
  explicit JobsBlock(JobQueue& jobs) : jobs_(&jobs) {}
  JobQueue* jobs_;
};

}  // namespace lumetra::index
