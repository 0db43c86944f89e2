// JobQueue: the indexing queue of the open library with the cancel flag its worker reads, the
// pause gate the user holds, and the faces the running job is told to store no more of. SearchIndex
// owns one; the worker, the commands and every long loop reach it through SearchIndex::jobs().
//
// Thread contract: every member function may be called from any thread. A lock that a failing
// thread left poisoned makes later users throw LockPoisoned ("job lock poisoned", ...).
//
// Lock order: "faces step lock" → "job lock" → "hold lock". "hold lock" guards one value and is
// held around no other lock except as the innermost one. A faces step may take any lock of the
// library (SearchIndex's order), so "faces step lock" is never taken while one is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/named_mutex.h"
#include "base/result.h"

namespace lumetra::index {

// What the running job's faces passes are told to store no more of: nothing, the faces of the
// folder's videos, or any face. Each value includes the ones before it.
enum class FacesStop : uint8_t { kNone, kVideos, kAll };

// The queue as it is at one moment.
struct JobState {
  std::deque<std::string> queue;       // folder ids waiting, first in first out
  std::optional<std::string> current;  // the folder being indexed
  bool running = false;                // a worker thread is active
  bool blocked = false;                // an operation needs the library to itself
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

  // Appends the folders that are neither queued nor being indexed; the folder being indexed is
  // appended too when its job was told to stop faces (stop_faces), so that the faces it leaves
  // out can come back with a job of their own. Returns true when the caller must start a worker:
  // there is work, none runs and the queue is not blocked (running is then already set).
  // SearchIndex::enqueue adds the library's damage state to this.
  bool enqueue(std::span<const std::string> folder_ids) LM_EXCLUDES(job_mu_);

  // For the worker: clears the cancel flag and the faces stop and takes the next folder (it
  // becomes current and running stays set). Returns nothing, with running and current cleared, when
  // the queue is empty or blocked; the worker then ends.
  std::optional<std::string> next_job() LM_EXCLUDES(job_mu_);

  // A mark of the jobs taken so far (next_job), and whether a job of `folder_id` was taken after
  // `mark` was read: the watcher's way to tell that a scan began after a change it noticed.
  uint64_t jobs_taken() const LM_EXCLUDES(job_mu_);
  bool taken_since(std::string_view folder_id, uint64_t mark) const LM_EXCLUDES(job_mu_);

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

  // --- The faces the running job stores no more of, and "faces step lock".

  // Tells the job of `folder_id`, when that folder is being indexed, to store no more faces of
  // `stop` (a wider stop it has stays); a folder that is not being indexed is left alone. Returns
  // once a faces step that runs is over, so that from then on the job adds none of those faces
  // and a removal of them stays. The stop ends with the job.
  void stop_faces(std::string_view folder_id, FacesStop stop) LM_EXCLUDES(step_mu_, job_mu_);
  // The running job's stop; kNone between jobs.
  FacesStop faces_stop() const { return faces_stop_.load(std::memory_order_acquire); }
  // For the faces passes: runs `step`, one file's faces stored with their crops and face-store
  // entries, under "faces step lock" and returns its result. A step reads faces_stop() first.
  template <typename Step>
  auto in_faces_step(Step&& step) LM_EXCLUDES(step_mu_) {
    NamedMutex::Guard lock(step_mu_);
    return step();
  }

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
  uint64_t taken_ LM_GUARDED_BY(job_mu_) = 0;
  // folder id → the value of taken_ when its latest job was taken
  std::map<std::string, uint64_t, std::less<>> last_taken_ LM_GUARDED_BY(job_mu_);

  mutable NamedMutex hold_mu_{"hold lock"};
  NamedCondVar hold_changed_;
  bool user_hold_ LM_GUARDED_BY(hold_mu_) = false;

  std::atomic<bool> cancel_{false};

  NamedMutex step_mu_{"faces step lock"};
  // Set under "faces step lock" and "job lock", cleared under "job lock" when no job runs.
  std::atomic<FacesStop> faces_stop_{FacesStop::kNone};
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
