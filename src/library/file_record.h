// FileRecord: one indexed file as search hits, duplicates, opening, revealing and trashing hand it
// around and as the pages receive it, read from a `files` row; and the lookup of records by id.
//
// Thread contract: FileRecord is a plain value. files_by_ids runs on the library connection the
// caller holds under "index lock"; the records it returns stay valid after the lock is released.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index {

struct FileRecord {
  int64_t id = 0;
  std::string folder_id;
  std::string path;
  std::string name;
  std::string kind;  // the stored FileKind text, passed on unchecked
  uint64_t size = 0;
  int64_t modified = 0;  // milliseconds since the Unix epoch
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<std::string> thumb;
  std::optional<uint32_t> duration;  // milliseconds; `durationMs` in JSON

  bool operator==(const FileRecord&) const = default;

  // The columns every query that yields file records selects first, in this order.
  static constexpr const char* kColumns =
      "id, folder_id, path, name, kind, size, modified, width, height, thumb, duration";

  // Reads the first eleven columns of the current row (kColumns). Errors: AppError::Database
  // (kWrongType) for the first column of the wrong storage class, out of range or not UTF-8.
  static Result<FileRecord> from_row(const db::Statement& row);

  // Appends the eleven members in their order to `object`; absent optionals are null.
  void write_json(nlohmann::ordered_json& object) const;
  nlohmann::ordered_json to_json() const;
};

namespace db {

// Column readers with the checks of FileRecord::from_row: NULL is none; otherwise an INTEGER in
// the unsigned 32-bit range, or valid UTF-8 TEXT. Errors: AppError::Database (kWrongType).
Result<std::optional<uint32_t>> read_optional_u32(const Statement& row, int col);
Result<std::optional<std::string>> read_optional_text(const Statement& row, int col);

// What a reader of many rows does with a row FileRecord::from_row refuses: fail, or leave the row
// out (a library written by an older version, or restored, may hold a path that is not UTF-8).
enum class UnreadableRows : uint8_t { kFail, kSkip };

// The records of the ids that have a row, in the order given (an id given twice comes twice);
// ids without a row are left out, and so are unreadable rows with UnreadableRows::kSkip.
// Errors: AppError::Database (nothing is returned then), also for an unreadable row with kFail.
Result<std::vector<FileRecord>> files_by_ids(Database& conn, std::span<const int64_t> ids,
                                             UnreadableRows unreadable = UnreadableRows::kFail);

}  // namespace db

}  // namespace lumetra::index
