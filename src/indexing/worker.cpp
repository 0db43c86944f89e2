#include "indexing/worker.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "indexing/pool.h"
#include "settings/cpu_limit.h"

namespace lumetra::index {
namespace {

using std::chrono::steady_clock;

std::string count_text(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::optional<settings::LibraryFolder> find_folder(const settings::Settings& settings,
                                                   const std::string& id) {
  auto it = std::find_if(settings.folders.begin(), settings.folders.end(),
                         [&](const settings::LibraryFolder& f) { return f.id == id; });
  if (it == settings.folders.end()) return std::nullopt;
  return *it;
}

// Runs one folder's job on a pool of its own. An exception from the job (a poisoned lock) ends
// that folder like an error, so the worker goes on with the next one. The error is the text the
// folder's failure shows: an AppError's message, or a poisoned lock's own text.
tl::expected<IndexPhase, std::string> run_folder(const IndexingContext& context, IndexJob& job,
                                                 const settings::LibraryFolder& folder,
                                                 unsigned threads) {
  Result<std::unique_ptr<IndexPool>> pool = IndexPool::create(threads);
  if (!pool) return tl::unexpected(pool.error().message());
  try {
    Result<IndexPhase> outcome = (*pool)->run([&] { return context.index_folder(job, folder); });
    if (!outcome) return tl::unexpected(outcome.error().message());
    return *outcome;
  } catch (const LockPoisoned& e) {
    return tl::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return tl::unexpected(AppError::io(e.what()).message());
  }
}

void notify_if_due(const IndexingContext& context, steady_clock::time_point started, uint64_t added,
                   uint64_t failed) {
  if (added == 0 && failed == 0) return;
  const auto ran = std::chrono::duration_cast<std::chrono::seconds>(context.clock() - started);
  if (ran < kEndOfRunMinimum) return;
  if (!context.settings->snapshot().notify_when_done) return;
  if (context.shell->main_window_focused()) return;
  (void)context.shell->show_notification(kEndOfRunTitle, end_of_run_body(added, failed));
}

void work_through_queue(const IndexingContext& context) {
  const steady_clock::time_point started = context.clock();
  uint64_t added = 0;
  uint64_t failed = 0;
  std::shared_ptr<ShellServices> shell = context.shell;
  const ProgressFn progress = [shell](const IndexProgress& p) { emit_index_progress(*shell, p); };

  while (std::optional<std::string> id = context.index->jobs().next_job()) {
    std::optional<settings::LibraryFolder> folder = find_folder(context.settings->snapshot(), *id);
    if (!folder) continue;

    IndexJob job{.settings = context.settings->snapshot(),
                 .data_root = context.settings->data_root(),
                 .index = context.index,
                 .runtime = context.runtime,
                 .progress = progress,
                 .faces = context.faces,
                 .engines = loaded_engines()};
    const unsigned threads = settings::thread_count(job.settings.cpu_limit);
    context.runtime->set_threads(threads);

    tl::expected<IndexPhase, std::string> outcome = run_folder(context, job, *folder, threads);
    if (outcome) {
      added += job.added;
      failed += job.failed;
    } else {
      progress(IndexProgress{.folder_id = *id,
                             .phase = IndexPhase::kFailed,
                             .message = std::move(outcome.error()),
                             .step = IndexStep::kFiles});
    }
  }

  if (context.faces) context.faces->unload();
  notify_if_due(context, started, added, failed);
}

}  // namespace

Result<void> start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(AppError::io(e.code()));
  }
}

std::string end_of_run_body(uint64_t added, uint64_t failed) {
  std::string body = count_text(added) + " added to search.";
  if (failed != 0) body += " " + count_text(failed) + " couldn't be added. See Library health.";
  return body;
}

void enqueue_folders(IndexingContext context, std::vector<std::string> folder_ids) {
  std::shared_ptr<SearchIndex> index = context.index;
  if (!index->enqueue(folder_ids)) return;
  ThreadStarter start = context.start_thread;
  Result<void> started = start([context = std::move(context)] { run_worker(context); });
  if (started) return;
  // Nobody will look at the queue: leave it idle so that the next enqueue starts a worker.
  index->jobs().worker_not_started();
  std::fprintf(stderr, "lumetra: the indexing worker could not start: %s\n",
               started.error().message().c_str());
}

void run_worker(const IndexingContext& context) {
  try {
    work_through_queue(context);
  } catch (const std::exception& e) {
    // A lock met poisoned outside a folder's job: this worker cannot go on. Unless "job lock"
    // itself is the poisoned one, leave the queue idle so that a later enqueue can start again.
    std::fprintf(stderr, "lumetra: the indexing worker stopped: %s\n", e.what());
    try {
      context.index->jobs().worker_stopped();
    } catch (const LockPoisoned&) {
    }
  }
}

}  // namespace lumetra::index
