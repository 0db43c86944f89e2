// SearchIndex: the long-lived state of the open library. Every command and background thread
// reaches the library connection, the two vector stores, the indexing queue and the pause gate
// (JobQueue, job_queue.h) through it, each behind its own named lock.
//
// Thread contract: every member function may be called from any thread. A lock that a failing
// thread left poisoned makes later users throw LockPoisoned ("index lock poisoned", ...).
// open() does not read the vector stores: load_vectors() does, once, on whichever thread calls it
// first (the shell's loader, or the first reader of a store); every other reader waits for it.
//
// Lock order where locks nest:
//   "index lock" → "vector lock" | "damage lock" | "face lock" (store, then the tier mutex)
//   "faces step lock" → any other lock; "job lock" → "hold lock" (the queue's own, job_queue.h)
// "vector load lock" is held around no other lock. A failed load takes "index lock" (to put the
// fallback in place) after it has woken its waiters; since any reader of a store may be the one
// that runs the load, no store is read while "index lock" is held.
// "vector lock" and "face lock" are never held together: code that changes both stores takes
// one, releases it, then takes the other. "job lock" is never taken while "damage lock" is held.
// The face-tier mutex guards one value and is held around no other lock except as the innermost
// one.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/named_mutex.h"
#include "base/result.h"
#include "library/db.h"
#include "library/db_files.h"
#include "library/face_box.h"
#include "library/face_info.h"
#include "library/job_queue.h"
#include "library/person_refs.h"
#include "library/store.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "settings/volumes.h"

namespace lumetra::index {

// The state of the library database as the rest of the program sees it.
enum class IndexProblem : uint8_t {
  kNone,         // open and usable
  kDamaged,      // a database error made the file unusable
  kUnavailable,  // opening failed for another reason (the folder, the drive)
};

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
using WallClock = std::function<int64_t()>;

// Retired rows older than this are purged by the folder scan: 30 days.
inline constexpr int64_t kRetiredKeepMs = 2'592'000'000;

// The one face tier whose vectors are ever loaded.
inline constexpr std::string_view kCompactTier = "compact";

// The text start-up stops with when not even the in-memory database can be opened.
inline constexpr std::string_view kInMemoryFailure = "in-memory database opens";

// Beside the index folder: the previous library a restore keeps, and what an interrupted backup
// or restore can leave (the database copy of a backup and the links to the pictures it copies,
// the staging folder of a restore, the previous library a restore throws away).
inline constexpr const char* kBeforeRestoreDirName = "index-before-restore";
inline constexpr const char* kBackupCopyName = "index-backup.db";
inline constexpr const char* kBackupPicturesDirName = "index-backup-pictures";
inline constexpr const char* kRestoreDirName = "index-restore";
inline constexpr const char* kDiscardDirName = "index-discard";
// Inside the staging folder once it is complete and about to be swapped in: from then on it may
// be the only copy of a library, and start-up finishes the swap instead of deleting it.
inline constexpr const char* kRestoreCompleteName = "restore-complete";

// Where a rebuild sets the damaged database aside: lumetra.db.damaged (and -wal, -shm beside it).
inline constexpr std::string_view kDamagedSuffix = ".damaged";

// A library folder the database knows: its id and the deepest folder holding all of its files.
struct RestorableFolder {
  std::string id;
  std::filesystem::path root;
};

class SearchIndex {
 public:
  // Opens the library in ROOT/index at start-up (creating the folders with mode 0700 and a new
  // database when missing). What grows with the library is left for after the window's first
  // paint: the vector stores to load_vectors(), the writes over every files row to finish_open(),
  // which fills older rows from `settings`. When the open fails the index runs on the in-memory
  // fallback with problem() damaged (a database error) or unavailable (any other) and empty stores
  // that need no load; that failure is not returned. The face store holds faces only once a tier is
  // set (set_active_face_tier()). Errors: AppError::Database only when even the in-memory database
  // fails to open; start-up then stops with kInMemoryFailure.
  static Result<std::unique_ptr<SearchIndex>> open(const std::filesystem::path& data_root,
                                                   const settings::Settings& settings);

  // The rest of the start-up's open, under "index lock": points the stored thumbnail paths into
  // thumbs_dir() (the folder may have moved since they were written; db::repoint_thumbs) and fills
  // `model` and `detail` of older rows from the settings open() was given. Returns whether any
  // thumbnail path changed, which the pages may show already.
  // Errors: AppError::Database (after the damage rule).
  Result<bool> finish_open() LM_EXCLUDES(conn_mu_, damage_mu_);

  // A library opened on `conn`: with problem() none its stores wait for load_vectors(), else
  // they stay empty.
  SearchIndex(std::filesystem::path dir, db::Database conn, IndexProblem problem);
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // --- The library connection, behind "index lock".

  // Runs `f(db::Database&)` under "index lock" and returns what it returns; all SQL of the open
  // library runs through here. When `f` gives a failed Result, its error then goes through the
  // damage rule. Assigning to the database closes the connection that was there.
  //
  // Plain SQL is called as on_library(db::...) by whoever needs it: a member of SearchIndex exists
  // only where one call spans the database and in-memory state (the vector stores, the queue, the
  // index folder) or files on disk (thumbnails, face crops, the library's files).
  template <typename F>
  auto on_library(F&& f) LM_EXCLUDES(conn_mu_, damage_mu_) {
    using R = std::invoke_result_t<F&, db::Database&>;
    if constexpr (std::is_void_v<R>) {
      NamedMutex::Guard lock(conn_mu_);
      f(conn_);
    } else {
      R result = [&] {
        NamedMutex::Guard lock(conn_mu_);
        return f(conn_);
      }();
      if constexpr (kIsResult<R>) {
        if (!result) apply_damage_rule(result.error());
      }
      return result;
    }
  }

  // Opens the library in `dir` under "index lock" and makes it the current one: the chunk
  // store is emptied, then the library is opened and its vectors loaded; on success it replaces
  // the connection, its chunk store is installed, problem() becomes none and the face store is
  // reloaded. On failure problem() becomes damaged (AppError::Database) or unavailable (any
  // other error), the connection stays what it was (the in-memory fallback) and the stores stay
  // empty. Returns the failure, or the face reload's error.
  Result<void> load_library(const std::filesystem::path& dir)
      LM_EXCLUDES(conn_mu_, vector_mu_, face_mu_, damage_mu_, tier_mu_);

  // Sets the active tier to "compact" (People on) or none (off), then reloads the face store
  // under "index lock", unless the stores' load has not begun yet: that load then reads the
  // faces of the tier set here. A failed load leaves the face store empty and goes through the
  // damage rule once "index lock" is released; the tier stays set. Errors: as load_face_vectors.
  Result<void> set_active_face_tier(bool people_on)
      LM_EXCLUDES(conn_mu_, face_mu_, tier_mu_, damage_mu_);

  // Replaces the library connection by a freshly loaded one, all under "index lock": the
  // in-memory fallback takes the slot (releasing the file), then, with `set_aside_damaged`, every
  // earlier "*.damaged*" file of the index folder is deleted, lumetra.db and its -wal and -shm
  // are renamed to lumetra.db.damaged (-wal, -shm) and `thumbs` is removed; finally the index
  // folder is loaded again (with the files set aside: a new empty library). Returns the load's
  // error when it failed, else the first error of setting aside (AppError::Io), else success.
  // The fallback failing to open returns its AppError::Database with nothing changed.
  Result<void> reset_library(bool set_aside_damaged)
      LM_EXCLUDES(conn_mu_, dir_mu_, vector_mu_, face_mu_, damage_mu_);

  // The folders the database knows and the settings lack, sorted by root (component-wise); empty
  // unless the settings were reset at start-up. Errors: AppError::Database (after the damage
  // rule).
  Result<std::vector<RestorableFolder>> restorable_folders(const settings::SettingsStore& settings)
      LM_EXCLUDES(conn_mu_, damage_mu_);

  // Renames one folder; the restore's tests put a failing one in its place.
  using RenameFolder =
      std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
  static std::error_code rename_folder(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

  // Makes the library unpacked in `staging` (a sibling of the index folder) the live one
  // (swap_library.cpp). The current library is kept as index-before-restore when it is healthy
  // and holds indexed files, else moved to index-discard and deleted at the end. Under "index
  // lock" from the checkpoint to the end, with the in-memory fallback installed while folders
  // move; after a failed rename the previous library is back in place and loaded. The caller
  // holds the indexing queue blocked. Errors: AppError::Io (deleting an old aside folder, a
  // rename); AppError::Database (the fallback); the reload's error (the fallback then stays, the
  // library marked damaged or unavailable).
  Result<void> swap_in_library(const std::filesystem::path& staging,
                               const RenameFolder& rename = &SearchIndex::rename_folder)
      LM_EXCLUDES(conn_mu_, dir_mu_, vector_mu_, face_mu_, damage_mu_, tier_mu_);

  // Start-up, before the library in `index_dir` is opened: finishes or undoes a swap that a
  // kill interrupted between its two renames. With no index folder, the first of these becomes
  // the index folder: a complete staging folder (one holding kRestoreCompleteName), then the
  // previous library set aside (index-discard, the one live at the swap, then
  // index-before-restore). Only a folder of its own is taken, never a link, a file or a FIFO,
  // and one whose database does not open only when no other's does. A leftover completion mark
  // in the index folder is removed. With no index folder and nothing to put back, nothing
  // changes; nothing is ever deleted. Errors: AppError::Io when a rename fails, or when a
  // database could not be read for another reason than damage; the folders then stay as they
  // were.
  static Result<void> finish_interrupted_swap(const std::filesystem::path& index_dir);

  // --- Damage.

  IndexProblem problem() const LM_EXCLUDES(damage_mu_);
  // Marks the library damaged, then cancels the indexing work and clears the queue.
  void mark_damaged() LM_EXCLUDES(damage_mu_);
  // The damage rule: marks the library damaged when `error` is SQLITE_CORRUPT or
  // SQLITE_NOTADB; any other error changes nothing.
  void apply_damage_rule(const AppError& error) LM_EXCLUDES(damage_mu_);

  // --- The indexing queue, the cancel flag and the pause gate (job_queue.h).

  JobQueue& jobs() { return jobs_; }
  const JobQueue& jobs() const { return jobs_; }

  // JobQueue::enqueue, but nothing is queued while the library is damaged or unavailable.
  bool enqueue(std::span<const std::string> folder_ids) LM_EXCLUDES(damage_mu_);

  // --- The active face tier and the vector stores.

  std::optional<std::string> active_face_tier() const LM_EXCLUDES(tier_mu_);
  // The compact tier. Errors: AppError::PeopleOff when no tier (or an unknown one) is active.
  Result<settings::FaceTier> require_face_tier() const LM_EXCLUDES(tier_mu_);

  // Reads both stores from the library's file once: the first call loads them on its own thread
  // (a connection of its own, one read transaction, no "index lock" held meanwhile); a call
  // while that runs waits for it; later calls return at once. Every caller gets the load's
  // outcome. The chunk store comes from its vector file when that matches the database, else it
  // is read from the rows and the file rewritten (EmbeddingStore::open_chunks). A store that a
  // whole reload filled meanwhile (load_library, reload_vector_stores,
  // set_active_face_tier) keeps that content; changes made to a store before or while it loads
  // are applied, in order, to what the load read before any reader sees it. When the load fails,
  // the stores stay empty and, unless a reload replaced them meanwhile, the library is taken as a
  // failed open leaves it: problem() damaged (a database error) or unavailable, the indexing work
  // cancelled and its queue cleared, the in-memory fallback in place of the connection (when it
  // still is the one read). Errors: the load's AppError::Database (or AppError::Io), to every
  // caller.
  // Then, the load over, checks the chunk store's file against its checksums
  // (EmbeddingStore::verify) and rebuilds the store from the database when they do not match;
  // readers go on meanwhile, and a reader that runs the load itself does not wait for the check.
  Result<void> load_vectors() LM_EXCLUDES(load_mu_, conn_mu_, vector_mu_, face_mu_, damage_mu_);

  // Tests only: `hook` runs on the loading thread inside the load's read transaction, once the
  // chunk rows are read and before the faces are, so a test can act while a load is under way.
  // Set it before the load begins.
  void set_load_hook(std::function<void()> hook) { load_hook_ = std::move(hook); }

  // Runs `f(const EmbeddingStore&)` under the read side of "vector lock" and returns its result.
  // Waits for the stores' load first, running it when none has started, so `f` never sees a
  // store half loaded; a store whose file was cut short or found damaged is first rebuilt from
  // the database (rebuild_damaged_chunks), so `f` never reads past the end of a mapping.
  template <typename F>
  auto read_chunk_vectors(F&& f) LM_EXCLUDES(conn_mu_, vector_mu_, load_mu_) {
    await_vectors();
    for (;;) {
      {
        NamedSharedMutex::ReadGuard lock(vector_mu_);
        if (chunk_vectors_.store.sound()) {
          return f(static_cast<const EmbeddingStore&>(chunk_vectors_.store));
        }
      }
      rebuild_damaged_chunks();
    }
  }
  // Runs `f(const EmbeddingStore&)` under the read side of "face lock" and returns its result,
  // after the stores' load as read_chunk_vectors.
  template <typename F>
  auto read_face_vectors(F&& f) LM_EXCLUDES(conn_mu_, face_mu_, load_mu_) {
    await_vectors();
    NamedSharedMutex::ReadGuard lock(face_mu_);
    return f(static_cast<const EmbeddingStore&>(face_vectors_.store));
  }

  // Exchanges the chunk rows of these files for `entries`, under "index lock" (as
  // change_chunk_vectors). Never waits for the stores' load.
  void replace_chunk_vectors(std::span<const int64_t> file_ids,
                             const std::vector<StoreEntry>& entries)
      LM_EXCLUDES(conn_mu_, vector_mu_);
  // Exchanges the face rows of these files when `tier` is the active tier; else drops them.
  // Never waits for the stores' load.
  void replace_face_vectors(std::span<const int64_t> file_ids, std::string_view tier,
                            const std::vector<StoreEntry>& entries) LM_EXCLUDES(face_mu_, tier_mu_);
  // Removes the rows of these files from both stores, one store after the other.
  void remove_file_vectors(std::span<const int64_t> file_ids)
      LM_EXCLUDES(conn_mu_, vector_mu_, face_mu_);

  // Rebuilds the chunk store from the database (EmbeddingStore::open_chunks, so its file is
  // rewritten unless it matches) and swaps it in under the write side of "vector lock", then
  // reloads the face store of the active tier, all under "index lock". Errors:
  // AppError::Database after the damage rule; a failed chunk load keeps the old chunk store.
  Result<void> reload_vector_stores()
      LM_EXCLUDES(conn_mu_, vector_mu_, face_mu_, tier_mu_, damage_mu_);

  // Brings the face store in line with the database for one file, then purges gone crops.
  // With People off it only purges. Errors: AppError::Database (after the damage rule; nothing
  // is purged then).
  Result<void> sync_file_faces(int64_t file_id)
      LM_EXCLUDES(conn_mu_, face_mu_, tier_mu_, damage_mu_);

  // The faces of the file in the active tier, left to right (by x, then y, then id), with their
  // persons and stored crops (db_people.cpp). Takes "index lock" for the query only.
  // Errors: AppError::PeopleOff; AppError::Database (after the damage rule).
  Result<std::vector<FaceInfo>> faces_in_file(int64_t file_id)
      LM_EXCLUDES(conn_mu_, dir_mu_, tier_mu_, damage_mu_);

  // --- Face data removed by hand (face_data.cpp); the damage rule applies to every database
  // error, returned as AppError::Database.

  // Deletes the faces, tracks and dismissed boxes of the folder's files (only its videos with
  // `videos_only`) and marks those files not scanned for faces, in one transaction; then, still
  // under "index lock", brings the face store in line with the database for those files, so that
  // faces a pass stores after the commit keep their vectors; then purges the gone crops.
  // Errors: AppError::IndexBusy when the worker is indexing that very folder now and its job was
  // not told to store no more of these faces (JobQueue::stop_faces; a folder that only waits is
  // not refused); AppError::Database (rolled back, nothing changed).
  Result<void> remove_folder_faces(std::string_view folder_id, bool videos_only)
      LM_EXCLUDES(conn_mu_, face_mu_, tier_mu_, damage_mu_);

  // Deletes every face, track, dismissed box and person and marks every live and retired file
  // not scanned for faces, in one transaction; then, in the same hold of "index lock", reloads
  // the face store, which leaves it empty and in line with the database whatever follows. The
  // rescued faces stay. The caller keeps indexing out (JobQueue::block_jobs) meanwhile.
  // Errors: AppError::Database (rolled back, nothing changed).
  Result<void> remove_all_face_rows() LM_EXCLUDES(conn_mu_, face_mu_, tier_mu_, damage_mu_);

  // --- Reference faces of people (person_refs.cpp).

  // Chooses and stores the reference faces of each listed person from the database and the face
  // store as they stand: the person's faces of the compact tier that have a file and a loaded
  // vector, ranked by reference_key, near copies (similarity 0.85 or more to a face already
  // taken) skipped, at most 12. A person left without candidates (also an id that names nobody)
  // gets no rows. Reads under "index lock", chooses under the read side of "face lock", stores
  // under "index lock" again, one person per transaction in list order; never two of these locks
  // at once, so a change committed in between is not seen. An empty list checks People and
  // touches nothing else.
  // Errors: AppError::PeopleOff before anything is read; AppError::Database (after the damage
  // rule) of the reading, with nothing written, or of the first person whose storing failed: the
  // people before it keep their new rows, it and the people after it their old ones.
  Result<void> rebuild_person_refs(std::span<const int64_t> person_ids)
      LM_EXCLUDES(conn_mu_, face_mu_, tier_mu_, damage_mu_);

  // --- What a grouping run keeps for the next one (the grouping's scores, of a type of the layer
  // above), held here so that it ends with the library: each SearchIndex, and each library loaded
  // in its place (load_library: a restore, a reset, a move), starts without it. Returns the kept
  // object, made when none is kept; every caller asks for the same T (another T throws
  // std::bad_any_cast) and serialises its use of the object itself. Takes "index lock".
  template <typename T>
  std::shared_ptr<T> grouping_memo() LM_EXCLUDES(conn_mu_) {
    NamedMutex::Guard lock(conn_mu_);
    if (!grouping_memo_.has_value()) grouping_memo_ = std::make_shared<T>();
    return std::any_cast<std::shared_ptr<T>>(grouping_memo_);
  }

  // --- Storing (storing.cpp).

  // Writes one indexed file as the indexing step made it: its row (by path) and chunks in one
  // transaction, then deletes a former thumbnail no row names any more and brings both stores in
  // line (a document's chunks with text join the text group). Errors: AppError::Database
  // (nothing of the file changed); sync_file_faces's error after the commit.
  Result<void> write_indexed_file(const db::FileRowValues& row,
                                  std::vector<db::ChunkValues> chunks);

  // --- The library's files (library_files.cpp). Each takes "index lock" for its statements
  // only; the damage rule applies to every database error, returned as AppError::Database.

  // The wall clock storing, retiring and purging read; tests put their own in place before
  // any indexing starts.
  void set_wall_clock(WallClock clock) { clock_ = std::move(clock); }
  int64_t now_ms() const { return clock_(); }

  // Takes the rows of vanished files out of the live library: rows with a fingerprint that did
  // not fail move to `retired_files` with their chunks, faces, tracks, dismissed boxes and
  // favorite time; other rows are deleted with everything that hangs on them. Then deletes the
  // thumbnails no row names any more and drops the files from both stores.
  Result<void> retire_file(std::span<const std::string> paths, int64_t retired_at);

  // Deletes the rows of a removed folder that no other folder takes over, with their thumbnails
  // and face crops, then compacts the file and rebuilds both vector stores.
  Result<void> delete_folder_files(std::string_view folder_id);

  // Deletes retired rows older than 30 days before now_ms(), their thumbnails (unless another
  // row names them) and their face crops.
  Result<void> purge_retired();

  // Removes the rows of these absolute paths (remove_files.cpp) and what hangs on them (chunks,
  // favorite, faces, tracks, dismissed boxes, through the schema's cascades), one deletion after
  // another without a transaction; a path without a row is passed over. Then deletes the removed
  // rows' thumbnails that no remaining row names, drops the files from both stores and purges the
  // crops of their faces. A failing deletion ends the loop: the rows removed before it stay
  // removed and are cleaned up the same way. Errors: AppError::Database (after the damage rule).
  Result<void> remove_files_by_path(std::span<const std::string> paths);

  // Where the file `id` is now on disk (locate_file.cpp), from its FileRecord: its path when an
  // entry of any kind is there. Errors: AppError::FileMissing when no row has that id;
  // AppError::FileMoved when the file is gone but its folder is reachable, or its folder is no
  // longer in the settings; AppError::DriveUnavailable (the volume's label, else "its drive") when
  // the folder itself cannot be reached; AppError::Database, also for a row files_by_ids refuses.
  // Touches nothing.
  Result<std::filesystem::path> locate_file(const settings::SettingsStore& settings, int64_t id);

  // What reuse_by_hash knows of the file being indexed.
  struct ReuseRequest {
    std::string model;   // the folder's ModelVariant text
    std::string detail;  // the folder's ImageDetail text
    std::string folder_id;
    const std::unordered_set<std::string>* online_folders = nullptr;
    std::filesystem::path path;
    std::optional<std::string> fingerprint;
    uint64_t size = 0;
    int64_t modified = 0;
    std::string kind;                           // the FileKind text
    const db::ExistingRow* existing = nullptr;  // the file's own row, if any
  };

  // Gives the file the work of an earlier row with its fingerprint: its own unchanged row (only
  // touched), a retired row, a row whose file moved away, or a copy of another live row. The
  // file's thumbnail always ends up under its own name. Returns true when the file needs
  // nothing more, false when it must be extracted (also when the chosen row vanished before it
  // could be taken over, and always when its own row awaits its redo, db::UprightState).
  // Errors: AppError::Database.
  Result<bool> reuse_by_hash(const ReuseRequest& request);

  // Whether reuse_by_hash would find a row to take the work of, were it called now: the own-row
  // shortcut applies, or some retired row or live row at another path matches. Reads only.
  // Errors: AppError::Database.
  Result<bool> reuse_possible(const ReuseRequest& request);

  // --- The index folder, behind "index dir lock". None of these touches the disk.

  std::filesystem::path index_dir() const LM_EXCLUDES(dir_mu_);
  // Runs `f(const std::filesystem::path& index_dir)` under the read side of "index dir lock", so
  // that no restore or move swaps the folder meanwhile, and returns what it returns.
  template <typename F>
  auto with_index_dir(F&& f) const LM_EXCLUDES(dir_mu_) {
    NamedSharedMutex::ReadGuard lock(dir_mu_);
    return f(static_cast<const std::filesystem::path&>(dir_));
  }
  std::filesystem::path thumbs_dir() const LM_EXCLUDES(dir_mu_);
  std::filesystem::path previews_dir() const LM_EXCLUDES(dir_mu_);

  // --- Moving the library with the data folder (relocate.cpp).

  // The free bytes of the volume holding a path; none when no known volume holds it.
  using AvailableBytes = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;

  // Accepts ROOT/index as the library's new folder when the library is already there or no
  // lumetra.db lies there. Errors: AppError::InvalidLocation ("This folder already has a Lumetra
  // library. Choose another folder.").
  Result<void> check_move_target(const std::filesystem::path& root) const LM_EXCLUDES(dir_mu_);

  // Moves the library folder to ROOT/index with the database closed (the in-memory fallback
  // stands in meanwhile, so callers wait on "index lock" and then find the library reopened),
  // then carries the index-before-restore folder along when there is room (its failure is
  // ignored). Indexing is blocked throughout. A failed move reopens the library where it was.
  // When a reopen fails, problem() tells damaged or unavailable; if the folder had already
  // moved, index_dir() names the new place, where the library now lies.
  // Errors: AppError::IndexBusy (the worker runs or another replacement holds the queue);
  // AppError::InvalidLocation as check_move_target; AppError::InsufficientSpace (the volume
  // reported lacks room for the library's files); AppError::Database (the checkpoint, or the
  // fallback failing to open; nothing moved); AppError::Io of the move (reopened at the old
  // place); the reopen's error.
  Result<void> relocate(const std::filesystem::path& root,
                        const AvailableBytes& available_bytes = &volumes::available_bytes_for)
      LM_EXCLUDES(conn_mu_, dir_mu_, vector_mu_, face_mu_, damage_mu_);
  // relocate for a caller that has blocked the queue itself (JobQueue::block_jobs) and keeps it
  // blocked over more moves than the library's; the same errors but AppError::IndexBusy.
  Result<void> relocate_blocked(const std::filesystem::path& root,
                                const AvailableBytes& available_bytes)
      LM_EXCLUDES(conn_mu_, dir_mu_, vector_mu_, face_mu_, damage_mu_);

 private:
  struct MoveOutcome;

  // How far a store's load has come. A store is kUnloaded only from open() until load_vectors()
  // begins to read it; a whole reload makes it kLoaded at any time.
  enum class LoadState : uint8_t { kUnloaded, kLoading, kLoaded };

  // One file set's change to a store: its rows exchanged for `entries` (none: removed), and the
  // database state once it is made.
  struct StoreChange {
    std::vector<int64_t> file_ids;
    std::vector<StoreEntry> entries;
    VectorStamp stamp;
  };

  // A vector store with its load: changes made while it loads wait in `changes` and are
  // applied, in order, to what the load read. No lock of its own: each one is guarded by its
  // store's lock.
  struct LoadingStore {
    EmbeddingStore store;
    LoadState state = LoadState::kLoaded;
    std::vector<StoreChange> changes;

    // Applies the change and stamps the store's file with `stamp` when loaded; keeps it for the
    // load to apply otherwise. A change that mirrors a committed write is then applied twice,
    // which leaves the same rows.
    void change(std::span<const int64_t> file_ids, const std::vector<StoreEntry>& entries,
                VectorStamp stamp);
    // Replaces the content by a whole reload's: loaded, any load under way superseded.
    void install(EmbeddingStore loaded);
    // kUnloaded → kLoading; false (nothing changed) in any other state.
    bool begin_load();
    // Ends the load begun by begin_load with what it read (none: it failed, the store stays
    // empty), applying the waiting changes and stamping the file with the latest state they
    // reached. False, changing nothing, when a whole reload has superseded the load.
    bool finish_load(std::optional<EmbeddingStore> loaded);
  };

  // Exchanges the chunk rows of these files for `entries` to mirror what the caller has just
  // committed on `conn`, the library connection, from inside on_library: in the same hold of
  // "index lock" as the commit, so that the store and its file are stamped with the database
  // state that includes this change and every earlier one.
  void change_chunk_vectors(db::Database& conn, std::span<const int64_t> file_ids,
                            const std::vector<StoreEntry>& entries) LM_EXCLUDES(vector_mu_);
  // Replaces a chunk store that is not sound (EmbeddingStore::sound) by one built from the
  // database, in a new file; a failed build leaves an empty store in memory and goes through the
  // damage rule. Nothing when the store is sound.
  void rebuild_damaged_chunks() LM_EXCLUDES(conn_mu_, vector_mu_, damage_mu_);
  // The same from inside on_library, on `conn`, the library connection (as
  // change_chunk_vectors): returns the build's failure for the caller's damage rule.
  Result<void> rebuild_damaged_chunks_locked(db::Database& conn) LM_EXCLUDES(vector_mu_);

  // Removes the face rows of these files.
  void drop_face_vectors(std::span<const int64_t> file_ids) LM_EXCLUDES(face_mu_);

  // Returns once the stores' load has ended, running it on this thread when none has begun.
  void await_vectors() LM_EXCLUDES(load_mu_, conn_mu_, vector_mu_, face_mu_, damage_mu_);

  // load_vectors without the check: the load, then the chunk file's pages mapped in.
  Result<void> load_stores() LM_EXCLUDES(load_mu_, conn_mu_, vector_mu_, face_mu_, damage_mu_);

  // The reading part of load_vectors.
  Result<void> read_vector_stores() LM_EXCLUDES(conn_mu_, vector_mu_, face_mu_, damage_mu_);

  // load_library with "index lock" already held.
  Result<void> load_library_locked(const std::filesystem::path& dir) LM_REQUIRES(conn_mu_)
      LM_EXCLUDES(vector_mu_, face_mu_, damage_mu_, tier_mu_);

  // Replaces the face store with the faces of the active tier read from the connection; with
  // no active tier the store stays empty. Video faces get the kind "video", all others "image".
  // Errors: AppError::Database (the store stays empty).
  Result<void> load_face_vectors() LM_REQUIRES(conn_mu_) LM_EXCLUDES(face_mu_, tier_mu_);

  // The part of relocate that runs under "index lock" and the write side of "index dir lock"
  // (relocate.cpp).
  MoveOutcome move_library(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::filesystem::path& root, const AvailableBytes& available_bytes)
      LM_REQUIRES(conn_mu_, dir_mu_) LM_EXCLUDES(vector_mu_, face_mu_, damage_mu_, tier_mu_);

  WallClock clock_ = [] { return unix_ms(); };

  // What finish_open() gives rows without a model or detail: the settings' at open().
  std::string fill_model_;
  std::string fill_detail_;

  mutable NamedMutex conn_mu_{"index lock"};
  db::Database conn_ LM_GUARDED_BY(conn_mu_);

  // A std::shared_ptr<T> of grouping_memo's T, or nothing.
  std::any grouping_memo_ LM_GUARDED_BY(conn_mu_);

  mutable NamedSharedMutex vector_mu_{"vector lock"};
  LoadingStore chunk_vectors_ LM_GUARDED_BY(vector_mu_);

  mutable NamedSharedMutex face_mu_{"face lock"};
  LoadingStore face_vectors_ LM_GUARDED_BY(face_mu_);

  // The one load of both stores (load_vectors): whether it has begun or ended, and how it
  // failed.
  mutable NamedMutex load_mu_{"vector load lock"};
  NamedCondVar load_done_;
  LoadState load_state_ LM_GUARDED_BY(load_mu_);
  std::optional<AppError> load_failure_ LM_GUARDED_BY(load_mu_);
  std::function<void()> load_hook_;  // set before the load, read by it alone

  mutable NamedMutex tier_mu_{"face lock"};
  std::optional<std::string> face_tier_ LM_GUARDED_BY(tier_mu_);

  mutable NamedMutex damage_mu_{"damage lock"};
  IndexProblem problem_ LM_GUARDED_BY(damage_mu_);

  mutable NamedSharedMutex dir_mu_{"index dir lock"};
  std::filesystem::path dir_ LM_GUARDED_BY(dir_mu_);

  JobQueue jobs_;
};

}  // namespace lumetra::index
