// The statements that keep the `files` rows of the library in line with the disk: storing one
// file with its chunks, retiring and purging vanished files, reusing an earlier row's work by
// fingerprint, duplicating faces, and the small per-folder records (skipped files, text read in
// pictures, fingerprints). Each multi-statement operation runs in one transaction of its own.
//
// Thread contract: every function runs on the caller's connection; for the library connection
// the caller holds "index lock". Nothing here touches a file on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "library/db.h"
#include "library/store.h"

namespace lumetra::index::db {

// How a row's sizes, boxes, thumbnail, vectors and text stand to its picture seen upright (the
// `upright` column of files, retired_files and rescued_faces). Rows indexed before the decoders
// turned pictures upright were made from the stored pixels: they stay unchecked until a scan has
// read their photo's orientation.
enum class UprightState : uint8_t {
  kUnchecked = 0,  // made from the stored pixels; the photo's orientation not read yet
  // Found turned: sizes and boxes already in the upright frame, the thumbnail, vectors and text
  // still made from the stored pixels, so the file is to be extracted again.
  kAwaitingRedo = 1,
  kUpright = 2,  // all of it in the upright frame
};

// Every column storing writes to a `files` row.
struct FileRowValues {
  std::string folder_id;
  std::string path;
  std::string name;
  std::string kind;
  uint64_t size = 0;
  int64_t modified = 0;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<std::string> thumb;
  bool failed = false;
  int64_t indexed_at = 0;
  std::string model;
  std::string detail;
  std::optional<uint32_t> duration;
  std::optional<std::string> fail_reason;
  std::optional<std::string> hash;
  std::optional<bool> text_read;
};

// One chunk to store, its vector already in the stored form.
struct ChunkValues {
  store::QuantizedVector vector;
  std::optional<std::string> text;
  std::optional<uint32_t> page;
  std::optional<uint32_t> time_ms;
};

struct WrittenFile {
  int64_t file_id = 0;
  std::vector<int64_t> chunk_ids;  // in the order of the chunks given
  // The row's former thumbnail when it changed and no other row names it: the caller deletes it.
  std::optional<std::string> unused_thumb;
};

// Upserts the row by path (made from the picture upright: UprightState::kUpright), replaces its
// chunks and resets `faces_ver` unless the fingerprint is unchanged, in one transaction. Errors:
// AppError::Database (nothing is changed).
Result<WrittenFile> write_file(Database& db, const FileRowValues& row,
                               std::span<const ChunkValues> chunks);

// Whether any `files` or `retired_files` row names `thumb`. Errors: AppError::Database.
Result<bool> thumb_in_use(Database& db, std::string_view thumb);
// The thumbnails of `thumbs`, in order, that no `files` or `retired_files` row names.
// Errors: AppError::Database.
Result<std::vector<std::string>> unused_thumbs(Database& db, std::vector<std::string> thumbs);
// Whether a `retired_files` row, or a `files` row whose path is not `path`, names `thumb`.
// Errors: AppError::Database.
Result<bool> thumb_in_use_by_other(Database& db, std::string_view thumb, std::string_view path);

struct RetiredPaths {
  std::vector<int64_t> removed_file_ids;
  // Thumbnails of deleted (not retired) rows that no remaining row names.
  std::vector<std::string> unused_thumbs;
};

// Moves the rows of `paths` to `retired_files` (rows with a fingerprint that did not fail, with
// their upright state) or deletes them, in one transaction. A path without a row changes nothing.
// Errors: AppError::Database (nothing is changed).
Result<RetiredPaths> retire_paths(Database& db, std::span<const std::string> paths,
                                  int64_t retired_at);

// Deletes the retired rows retired before `before`, in one transaction; returns their thumbnails
// that no remaining row names. Errors: AppError::Database (nothing is changed).
Result<std::vector<std::string>> purge_retired(Database& db, int64_t before);

// Gives the rows of `paths` to `folder_id`, without a transaction: the first error stops, the
// updates before it stay. Errors: AppError::Database.
Result<void> move_paths_to_folder(Database& db, std::span<const std::string> paths,
                                  std::string_view folder_id);

struct SkippedRow {
  std::string path;
  std::string name;
  std::string reason;
};

// Deletes the folder's `skipped` rows. Errors: AppError::Database.
Result<void> delete_skipped_rows(Database& db, std::string_view folder_id);

// Replaces the folder's `skipped` rows by `rows`, seen at `seen_at`, in one transaction.
// Errors: AppError::Database (nothing is changed).
Result<void> replace_skipped_rows(Database& db, std::string_view folder_id,
                                  std::span<const SkippedRow> rows, int64_t seen_at);

// A folder where a file system begins inside a library folder's walk (the library folder itself,
// and each subfolder on another file system than its parent), with that file system's st_dev.
struct FolderDevice {
  std::string path;
  uint64_t device = 0;
  bool operator==(const FolderDevice&) const = default;
};

// The folder's recorded FolderDevice rows, by path. Errors: AppError::Database.
Result<std::vector<FolderDevice>> folder_devices(Database& db, std::string_view folder_id);
// Replaces the folder's FolderDevice rows by `rows`, in one transaction. Errors:
// AppError::Database (nothing is changed).
Result<void> replace_folder_devices(Database& db, std::string_view folder_id,
                                    std::span<const FolderDevice> rows);

// Gives every chunk of the picture at `path` the text (when present) and sets `text_read`, in
// one transaction. Errors: AppError::Database (nothing is changed).
Result<void> store_read_text(Database& db, std::string_view path,
                             const std::optional<std::string>& text, bool text_read);

// Single updates, without a transaction. Errors: AppError::Database.
Result<void> touch_file(Database& db, std::string_view path, uint64_t size, int64_t modified,
                        int64_t indexed_at);
Result<void> set_thumb(Database& db, int64_t file_id, std::string_view thumb);
Result<std::optional<std::string>> thumb_by_id(Database& db, int64_t file_id);

// Whether a `files` row of kind video has exactly the path `path`. Errors: AppError::Database.
Result<bool> holds_video(Database& db, std::string_view path);

// Marks the unchecked rows of `paths` upright, in one transaction: their photos stand as stored.
// Rows in any other state, and paths without a row, are left alone. Errors: AppError::Database
// (nothing is changed).
Result<void> mark_upright(Database& db, std::span<const std::string> paths);

// The folders with a row not yet upright (unchecked, or found turned and awaiting its redo), by
// id. Errors: AppError::Database.
Result<std::vector<std::string>> folders_not_upright(Database& db);

// Sets `hash` of each (path, fingerprint) in one transaction. Errors: AppError::Database.
Result<void> store_hashes(Database& db,
                          std::span<const std::pair<std::string, std::string>> hashes);

// The chunk store entries of one live file, in chunk id order. Errors: AppError::Database.
Result<std::vector<StoreEntry>> chunk_vectors_of_file(Database& db, int64_t file_id);

// --- Reuse by fingerprint.

struct ReuseQuery {
  std::string hash;
  std::string kind;
  std::string model;
  std::string detail;
  bool sampled = false;  // an "s:" fingerprint also needs an equal modification time
  int64_t modified = 0;
};

struct ReuseCandidate {
  enum class Kind : uint8_t { kRetired, kLive };
  Kind kind = Kind::kRetired;
  int64_t id = 0;
  std::string path;       // live rows only
  std::string folder_id;  // live rows only
};

// The retired rows matching `query`, newest first, then the live rows that did not fail.
// Errors: AppError::Database.
Result<std::vector<ReuseCandidate>> reuse_candidates(Database& db, const ReuseQuery& query);

enum class ReuseSource : uint8_t { kRetired, kMoved, kCopy };

// The target row of a reuse; the other columns come from the source.
struct ReuseTarget {
  std::string folder_id;
  std::string path;
  std::string name;
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t indexed_at = 0;
  std::string hash;
};

struct ReusedRow {
  int64_t target_id = 0;
  std::optional<std::string> thumb;  // the target's thumbnail as it now stands
};

// Makes `target` a row with the work of the source row `source_id`, in one transaction:
// takes over (retired, moved) or copies (copy) its chunks, faces, tracks, dismissed boxes and
// favorite as the kind of source says, and its upright state with them. Returns nothing, with
// nothing changed, when the source row no longer exists. Errors: AppError::Database (nothing is
// changed).
Result<std::optional<ReusedRow>> take_over(Database& db, ReuseSource kind, int64_t source_id,
                                           const ReuseTarget& target);

// --- The folder scan's view of a folder.

// One `files` row as the scan compares it with the disk.
struct ExistingRow {
  std::string path;
  uint64_t size = 0;
  int64_t modified = 0;
  std::optional<std::string> model;
  std::optional<std::string> detail;
  bool failed = false;
  std::optional<std::string> fail_reason;
  std::string folder_id;
  std::optional<std::string> hash;
  std::optional<bool> text_read;
  UprightState upright = UprightState::kUpright;
};

// Reads one row of the existing-rows query (columns path, size, modified, model, detail,
// failed, fail_reason, folder_id, hash, text_read, upright).
ExistingRow existing_row(const Statement& row);

// Every row whose path text starts with `prefix`. Errors: AppError::Database.
Result<std::vector<ExistingRow>> existing_rows(Database& db, std::string_view prefix);

}  // namespace lumetra::index::db
