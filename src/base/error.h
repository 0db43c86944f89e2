// The program's one error type. Every fallible operation returns its value or an AppError; the
// pages receive the variant's user-facing message unchanged (into_ipc_error). Values are plain:
// they may be created on any thread and moved to another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumetra {

// A failure of the database layer. For failures SQLite reports itself, the primary and extended
// result codes and SQLite's message; for failures of the layer above it, which kind.
struct DbError {
  enum class Kind : uint8_t { kSqlite, kNoRow, kWrongType, kBind };

  Kind kind = Kind::kSqlite;
  int primary = 0;   // SQLITE_CORRUPT, SQLITE_BUSY, ... (0 unless kind is kSqlite)
  int extended = 0;  // the extended result code
  std::string message;

  // Diagnostic text; never shown to the user.
  std::string text() const;
};

class AppError {
 public:
  // The variants, in their fixed order (the ordinal is part of the contract).
  enum class Kind : uint8_t {
    kIo,
    kSettings,
    kNetwork,
    kCanceled,
    kBusy,
    kInsufficientSpace,
    kDuplicateFolder,
    kInvalidLocation,
    kCorrupt,
    kDatabase,
    kIndexBusy,
    kFolderMissing,
    kFolderUnavailable,
    kFolderUnreadable,
    kDriveUnavailable,
    kFileMoved,
    kFileMissing,
    kModelMissing,
    kFaceModelsMissing,
    kPeopleOff,
    kPersonMissing,
    kFaceMissing,
    kModelLoad,
    kUnreadableImage,
    kShortcutTaken,
    kRecycleFailed,
    kPreviewFailed,
    kUnsupported,
    kNotABackup,
    kBackupTooNew,
    kBackupDamaged,
    kIndexingInProgress,
    kBackupBusy,
    kLibraryUnavailable,
    kShell,
    kNoApplication,
    kNoFileManager,
    kUnexpectedFile,
    kScanCanceled,
  };
  static constexpr int kVariantCount = 39;

  // A variant without a cause or parameter. Passing one of the eleven that carry a value is a
  // programming error (checked in debug builds).
  explicit AppError(Kind kind);

  // The variants that wrap a cause, which is kept whole.
  static AppError io(std::error_code cause);
  static AppError io(std::string cause_text);
  static AppError settings(std::string cause_text);
  static AppError network(std::string cause_text);
  static AppError database(DbError cause);
  static AppError shell(std::string cause_text);
  // A downloaded file that is not the one expected (its digest differs, or it is longer): the
  // cause says how, for the log; the user is told to try later, as a new download from the same
  // address would most likely bring the same file.
  static AppError unexpected_file(std::string cause_text);
  // The variants that carry a text parameter.
  static AppError insufficient_space(std::string amount);
  // A downloaded file shorter than expected; `download` names what to download again ("the
  // model", "the face models").
  static AppError corrupt(std::string download);
  static AppError invalid_location(std::string reason);
  static AppError drive_unavailable(std::string drive_name);
  // The whole sentence that names the file the Trash refused and why; it is the message.
  static AppError recycle_failed(std::string sentence);

  Kind kind() const { return kind_; }

  // The user-facing message of the table, with the parameter or (for Io and Shell only) the
  // cause's own text inserted unchanged.
  std::string message() const;

  // The wrapped cause's text for Io, Settings, Network, Database, Shell and UnexpectedFile;
  // nothing for the other variants (their text parameters are not causes).
  std::optional<std::string> source() const;

  // The database cause, when this is a Database error.
  const DbError* db_error() const { return db_ ? &*db_ : nullptr; }
  // The I/O cause's code, when this is an Io error made from one.
  std::error_code io_code() const { return io_code_; }

  // The IPC error payload: a JSON string holding exactly message().
  std::string into_ipc_error() &&;

  bool operator==(Kind kind) const { return kind_ == kind; }

 private:
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;  // the parameter or the cause's text
  std::error_code io_code_;
  std::optional<DbError> db_;
};

// The text of an amount of bytes: one decimal, a blank and B, KB, MB, GB or TB in steps of 1000,
// the units the desktop's file manager and the pages show. An amount that would round to 1000.0
// of a unit is given in the next one.
std::string format_size(uint64_t bytes);

}  // namespace lumetra
