/*
 * Keeps the folder ids waiting to be indexed and hands them one at a time to a single worker.
 * enqueue() sets running itself and tells its caller to start the worker, which takes folders with
 * next_job() until that returns nothing and clears running. block_jobs() succeeds only while no
 * worker runs. The cancel flag and the faces stop are atomics read without a lock, but next_job()
 * resets both under the lock that guards the current folder.
 */
#include "library/job_queue.h"

#include <algorithm>
#include <utility>

namespace lumetra::index {

bool JobQueue::enqueue(std::span<const std::string> folder_ids) {
  NamedMutex::Guard lock(job_mu_);
  for (const std::string& id : folder_ids) {
    if (std::find(jobs_.queue.begin(), jobs_.queue.end(), id) != jobs_.queue.end()) continue;
    // With no faces stop the current job already covers this folder; with one, a further entry is
    // queued behind it.
    if (jobs_.current == id && faces_stop() == FacesStop::kNone) continue;
    jobs_.queue.push_back(id);
  }
  // A running worker finds the new entries in next_job(). Setting running under the same lock lets
  // only one of two simultaneous callers get true.
  if (jobs_.running || jobs_.blocked || jobs_.queue.empty()) return false;
  jobs_.running = true;
  return true;
}

std::optional<std::string> JobQueue::next_job() {
  NamedMutex::Guard lock(job_mu_);
  // Every look at the queue clears it, so a cancel applies only to the folder it was meant for.
  cancel_.store(false, std::memory_order_release);
  faces_stop_.store(FacesStop::kNone, std::memory_order_release);
  if (jobs_.blocked || jobs_.queue.empty()) {
    jobs_.running = false;
    jobs_.current.reset();
    return std::nullopt;
  }
  jobs_.current = std::move(jobs_.queue.front());
  jobs_.queue.pop_front();
  jobs_.running = true;
  // With taken_ at 4 this stores 5, so taken_since() is true for a mark of 4 and false for a mark
  // of 5.
  last_taken_[*jobs_.current] = ++taken_;
  return jobs_.current;
}

uint64_t JobQueue::jobs_taken() const {
  NamedMutex::Guard lock(job_mu_);
  return taken_;
}

bool JobQueue::taken_since(std::string_view folder_id, uint64_t mark) const {
  NamedMutex::Guard lock(job_mu_);
  const auto it = last_taken_.find(folder_id);
  return it != last_taken_.end() && it->second > mark;
}

void JobQueue::finish_job() {
  NamedMutex::Guard lock(job_mu_);
  jobs_.current.reset();
}

void JobQueue::worker_not_started() {
  NamedMutex::Guard lock(job_mu_);
  jobs_.running = false;
}

void JobQueue::worker_stopped() {
  NamedMutex::Guard lock(job_mu_);
  jobs_.running = false;
  jobs_.current.reset();
}

JobState JobQueue::job_snapshot() const {
  NamedMutex::Guard lock(job_mu_);
  return jobs_;
}

std::optional<std::string> JobQueue::current_job_folder() const {
  NamedMutex::Guard lock(job_mu_);
  return jobs_.current;
}

void JobQueue::remove_queued_folder(std::string_view folder_id) {
  NamedMutex::Guard lock(job_mu_);
  std::erase(jobs_.queue, folder_id);
}

bool JobQueue::indexing_busy() const {
  NamedMutex::Guard lock(job_mu_);
  return jobs_.running || !jobs_.queue.empty();
}

void JobQueue::edit_jobs_for_test(const std::function<void(JobState&)>& edit) {
  NamedMutex::Guard lock(job_mu_);
  edit(jobs_);
}

Result<void> JobQueue::block_jobs() {
  NamedMutex::Guard lock(job_mu_);
  // Waiting folders do not prevent a block; they stay queued, and unblock_jobs() starts no worker
  // for them.
  if (jobs_.running || jobs_.blocked) return fail(AppError::Kind::kIndexBusy);
  jobs_.blocked = true;
  return {};
}

void JobQueue::unblock_jobs() {
  NamedMutex::Guard lock(job_mu_);
  jobs_.blocked = false;
}

Result<JobsBlock> JobsBlock::take(JobQueue& jobs) {
  LM_TRY(jobs.block_jobs());
  return JobsBlock(jobs);
}

void JobsBlock::release() {
  // The pointer is cleared first, so a second release cannot lift a block that another operation
  // has taken meanwhile.
  if (jobs_) std::exchange(jobs_, nullptr)->unblock_jobs();
}

void JobQueue::stop_faces(std::string_view folder_id, FacesStop stop) {
  NamedMutex::Guard step(step_mu_);
  NamedMutex::Guard lock(job_mu_);
  if (jobs_.current != folder_id) return;
  // The enum's order decides: kVideos after kAll changes nothing.
  if (stop > faces_stop()) faces_stop_.store(stop, std::memory_order_release);
}

void JobQueue::cancel_jobs(bool clear_queue) {
  NamedMutex::Guard lock(job_mu_);
  if (clear_queue) jobs_.queue.clear();
  cancel_.store(true, std::memory_order_release);
  // Under "hold lock": a waiter that has tested the flag but not yet slept cannot miss this.
  NamedMutex::Guard hold(hold_mu_);
  hold_changed_.notify_all();
}

void JobQueue::set_user_hold(bool held) {
  NamedMutex::Guard lock(hold_mu_);
  user_hold_ = held;
  hold_changed_.notify_all();
}

bool JobQueue::user_hold() const {
  NamedMutex::Guard lock(hold_mu_);
  return user_hold_;
}

void JobQueue::wait_while_held() {
  NamedMutex::Guard lock(hold_mu_);
  hold_changed_.wait(lock, [&]() LM_REQUIRES(hold_mu_) {
    // The flag stays raised until next_job(), so until then a held gate lets every caller through.
    return !user_hold_ || cancel_.load(std::memory_order_acquire);
  });
}

}  // namespace lumetra::index
