/*
 * Keeps a search library's connection, chunk and face vectors, folder job queue and problem state,
 * each behind a lock. If the library cannot be loaded, opening falls back to an in-memory database
 * and records a problem, which makes enqueue refuse work. A caller that gets true from enqueue
 * runs the jobs: next_job, the work, finish_job, repeated until next_job returns nothing. Errors
 * that count as damage set the problem state, empty the queue and cancel the current job.
 */
#include "index/search_index.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "index/db_library.h"
#include "index/db_schema.h"
#include "index/db_vectors.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

// The NULL test limits both updates to rows without a value, so repeating them at every open
// leaves recorded values alone.
constexpr const char* kFillModel = "UPDATE files SET model = ?1 WHERE model IS NULL";
constexpr const char* kFillDetail = "UPDATE files SET detail = ?1 WHERE detail IS NULL";

struct Opened {
  db::Database conn;
  EmbeddingStore chunks;
};

Result<Opened> open_and_load(const fs::path& dir) {
  db::Database conn = LM_TRY(db::open_library(dir));
  EmbeddingStore chunks = LM_TRY(EmbeddingStore::load_chunks(conn));
  return Opened{std::move(conn), std::move(chunks)};
}

// At load time any error of the database kind counts as damage; later failures go through
// db::is_damage_error instead.
IndexProblem problem_of(const AppError& error) {
  return error.kind() == AppError::Kind::kDatabase ? IndexProblem::kDamaged
                                                   : IndexProblem::kUnavailable;
}

Result<db::Database> open_fallback() {
  db::Database conn = LM_TRY(db::open_in_memory());
  LM_TRY(db::migrate(conn));
  return conn;
}

Result<void> fill_text(db::Database& conn, const char* sql, std::string_view text) {
  db::Statement st = LM_TRY(conn.prepare(sql));
  LM_TRY(st.bind(1, text));
  return st.run();
}

}  // namespace

bool JobQueue::contains(std::string_view folder_id) const {
  return (current && *current == folder_id) ||
         std::find(queue.begin(), queue.end(), folder_id) != queue.end();
}

fs::path index_dir_for(const fs::path& data_root) { return data_root / kIndexDirName; }

// Fails only if the in-memory fallback cannot be set up either. Face vectors are not loaded here
// but by set_active_face_tier.
Result<std::unique_ptr<SearchIndex>> SearchIndex::open(const fs::path& data_root,
                                                       const settings::Settings& settings) {
  const fs::path dir = index_dir_for(data_root);
  std::unique_ptr<SearchIndex> index;
  if (Result<Opened> opened = open_and_load(dir)) {
    index = std::make_unique<SearchIndex>(dir, std::move(opened->conn), std::move(opened->chunks),
                                          IndexProblem::kNone);
  } else {
    db::Database fallback = LM_TRY(open_fallback());
    index = std::make_unique<SearchIndex>(dir, std::move(fallback), EmbeddingStore(),
                                          problem_of(opened.error()));
  }

  Result<void> filled;
  {
    Connection conn = index->lock_conn();
    filled = fill_text(*conn, kFillModel, settings::to_text(settings.model_variant));
    // Skipped after a failed first update, so filled keeps the first error.
    if (filled) filled = fill_text(*conn, kFillDetail, settings::to_text(settings.image_detail));
  }
  if (!filled) index->apply_damage_rule(filled.error());
  return index;
}

SearchIndex::SearchIndex(fs::path dir, db::Database conn, EmbeddingStore chunks,
                         IndexProblem problem)
    : conn_(std::move(conn)),
      chunk_vectors_(std::move(chunks)),
      problem_(problem),
      dir_(std::move(dir)) {}

// The caller passes in the connection it already holds. On a failed load, slot keeps its former
// connection, the chunk store stays empty and problem_ records the cause.
Result<void> SearchIndex::load_library(Connection& slot, const fs::path& dir) {
  {
    NamedSharedMutex::WriteGuard lock(vector_mu_);
    chunk_vectors_ = EmbeddingStore();
  }
  Result<Opened> opened = open_and_load(dir);
  if (!opened) {
    NamedMutex::Guard lock(damage_mu_);
    problem_ = problem_of(opened.error());
    return fail(std::move(opened).error());
  }
  *slot = std::move(opened->conn);
  {
    NamedSharedMutex::WriteGuard lock(vector_mu_);
    chunk_vectors_ = std::move(opened->chunks);
  }
  {
    NamedMutex::Guard lock(damage_mu_);
    problem_ = IndexProblem::kNone;
  }
  return load_face_vectors(*slot);
}

// Empties the store first, so with people off or after a failed read no vectors of an earlier tier
// or library remain. The database read runs without face_mu_.
Result<void> SearchIndex::load_face_vectors(db::Database& conn) {
  {
    NamedSharedMutex::WriteGuard lock(face_mu_);
    face_vectors_ = EmbeddingStore();
  }
  std::optional<std::string> tier = active_face_tier();
  if (!tier) return {};
  EmbeddingStore loaded;
  loaded.append(LM_TRY(db::all_face_vectors(conn, *tier)));
  NamedSharedMutex::WriteGuard lock(face_mu_);
  face_vectors_ = std::move(loaded);
  return {};
}

Result<void> SearchIndex::set_active_face_tier(bool people_on) {
  {
    NamedMutex::Guard lock(tier_mu_);
    face_tier_ = people_on ? std::optional<std::string>(kCompactTier) : std::nullopt;
  }
  // The tier is stored before the connection is taken and read again during the load, so of two
  // overlapping calls the later load uses the latest choice.
  Connection conn = lock_conn();
  return load_face_vectors(*conn);
}

IndexProblem SearchIndex::problem() const {
  NamedMutex::Guard lock(damage_mu_);
  return problem_;
}

void SearchIndex::mark_damaged() {
  {
    NamedMutex::Guard lock(damage_mu_);
    problem_ = IndexProblem::kDamaged;
  }
  cancel_jobs(/*clear_queue=*/true);
}

void SearchIndex::apply_damage_rule(const AppError& error) {
  if (db::is_damage_error(error)) mark_damaged();
}

// True tells the caller to start a worker; running is set under the same lock, so overlapping
// calls cannot both get it. While a worker runs or jobs are blocked, ids are still queued.
bool SearchIndex::enqueue(std::span<const std::string> folder_ids) {
  if (problem() != IndexProblem::kNone) return false;
  NamedMutex::Guard lock(job_mu_);
  for (const std::string& id : folder_ids) {
    // Tested against the growing queue: with B current and nothing queued, {A, B, A} adds just one
    // A.
    if (!jobs_.contains(id)) jobs_.queue.push_back(id);
  }
  if (jobs_.running || jobs_.blocked || jobs_.queue.empty()) return false;
  jobs_.running = true;
  return true;
}

std::optional<std::string> SearchIndex::next_job() {
  NamedMutex::Guard lock(job_mu_);
  if (jobs_.blocked || jobs_.queue.empty()) {
    // Cleared in the same locked step that finds no work, so an id queued right afterwards makes
    // enqueue ask for a new worker.
    jobs_.running = false;
    jobs_.current.reset();
    return std::nullopt;
  }
  jobs_.current = std::move(jobs_.queue.front());
  jobs_.queue.pop_front();
  jobs_.running = true;
  // A cancel aimed at the previous job must not stop this one.
  cancel_.store(false, std::memory_order_release);
  return jobs_.current;
}

// running stays true until next_job finds nothing, so block_jobs still refuses between two jobs,
// while the finished folder can be queued again.
void SearchIndex::finish_job() {
  NamedMutex::Guard lock(job_mu_);
  jobs_.current.reset();
}

Result<void> SearchIndex::block_jobs() {
  NamedMutex::Guard lock(job_mu_);
  if (jobs_.running || jobs_.blocked) return fail(AppError::Kind::kIndexBusy);
  jobs_.blocked = true;
  return {};
}

// Starts no worker: ids queued during the block wait for a later enqueue, which can return true
// even for an empty span.
void SearchIndex::unblock_jobs() {
  NamedMutex::Guard lock(job_mu_);
  jobs_.blocked = false;
}

// Without clear_queue the worker can go on to the next folder after the current job stops. Locks
// are taken in the order job_mu_, hold_mu_.
void SearchIndex::cancel_jobs(bool clear_queue) {
  NamedMutex::Guard lock(job_mu_);
  if (clear_queue) jobs_.queue.clear();
  cancel_.store(true, std::memory_order_release);
  // Under "hold lock": a waiter that has tested the flag but not yet slept cannot miss this.
  NamedMutex::Guard hold(hold_mu_);
  hold_changed_.notify_all();
}

void SearchIndex::set_user_hold(bool held) {
  NamedMutex::Guard lock(hold_mu_);
  user_hold_ = held;
  hold_changed_.notify_all();
}

// Also returns on a cancel while the hold is still set, so a return does not mean that the hold
// has ended.
void SearchIndex::wait_while_held() {
  NamedMutex::Guard lock(hold_mu_);
  hold_changed_.wait(lock, [&]() LM_NO_THREAD_SAFETY_ANALYSIS {
    return !user_hold_ || cancel_.load(std::memory_order_acquire);
  });
}

std::optional<std::string> SearchIndex::active_face_tier() const {
  NamedMutex::Guard lock(tier_mu_);
  return face_tier_;
}

Result<settings::FaceTier> SearchIndex::require_face_tier() const {
  if (active_face_tier() == kCompactTier) return settings::FaceTier::kCompact;
  return fail(AppError::Kind::kPeopleOff);
}

void SearchIndex::replace_chunk_vectors(std::span<const int64_t> file_ids,
                                        std::vector<StoreEntry> entries) {
  NamedSharedMutex::WriteGuard lock(vector_mu_);
  chunk_vectors_.replace_files(file_ids, std::move(entries));
}

void SearchIndex::replace_face_vectors(std::span<const int64_t> file_ids, std::string_view tier,
                                       std::vector<StoreEntry> entries) {
  if (active_face_tier() != tier) return;
  NamedSharedMutex::WriteGuard lock(face_mu_);
  face_vectors_.replace_files(file_ids, std::move(entries));
}

void SearchIndex::remove_file_vectors(std::span<const int64_t> file_ids) {
  // Built before locking to keep both exclusive sections short. The locks are taken in turn, so a
  // reader can briefly find a file's faces after its chunks are gone.
  const std::unordered_set<int64_t> set(file_ids.begin(), file_ids.end());
  {
    NamedSharedMutex::WriteGuard lock(vector_mu_);
    chunk_vectors_.remove_files(set);
  }
  NamedSharedMutex::WriteGuard lock(face_mu_);
  face_vectors_.remove_files(set);
}

Result<void> SearchIndex::sync_file_faces(int64_t file_id) {
  std::optional<std::string> tier = active_face_tier();
  if (tier) {
    Result<std::vector<StoreEntry>> entries;
    {
      Connection conn = lock_conn();
      entries = db::face_vectors_of_file(*conn, file_id, *tier);
    }
    if (!entries) {
      apply_damage_rule(entries.error());
      return fail(std::move(entries).error());
    }
    const int64_t files[] = {file_id};
    replace_face_vectors(files, *tier, std::move(*entries));
  }
  // Runs with people off too, and its failures do not reach this method's result.
  purge_gone_face_crops();
  return {};
}

// Files go first and rows last, because the rows supply the ids that name the files: if the row
// deletion fails, the next call finds the same ids, and removing a missing file is no error.
void SearchIndex::purge_gone_face_crops() {
  Result<std::vector<int64_t>> ids;
  {
    Connection conn = lock_conn();
    ids = db::gone_face_ids(*conn);
  }
  if (!ids) {
    apply_damage_rule(ids.error());
    return;
  }
  if (ids->empty()) return;
  for (int64_t id : *ids) {
    std::error_code ec;
    fs::remove(face_crop_path(id), ec);
  }
  Result<void> deleted;
  {
    Connection conn = lock_conn();
    deleted = db::delete_gone_faces(*conn, *ids);
  }
  if (!deleted) apply_damage_rule(deleted.error());
}

fs::path SearchIndex::index_dir() const {
  NamedSharedMutex::ReadGuard lock(dir_mu_);
  return dir_;
}

fs::path SearchIndex::thumbs_dir() const { return index_dir() / db::kThumbsDir; }
fs::path SearchIndex::previews_dir() const { return index_dir() / kPreviewsDirName; }

fs::path SearchIndex::face_crop_path(int64_t face_id) const {
  return thumbs_dir() / kFaceCropsDirName / (std::to_string(face_id) + ".jpg");
}

void SearchIndex::set_index_dir(fs::path dir) {
  NamedSharedMutex::WriteGuard lock(dir_mu_);
  dir_ = std::move(dir);
}

}  // namespace lumetra::index
