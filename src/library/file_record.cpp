/*
 * Turns the current row of a statement into a FileRecord, checking each column's storage class and
 * range before taking its value, and turns records into JSON. from_row runs the small column
 * readers in turn, and the first one that refuses ends the row with an error naming the column.
 * files_by_ids looks up a whole id list with one query, gathers the rows in a map in whatever
 * order SQLite yields them, then walks the ids to restore the caller's order.
 */
#include "library/file_record.h"

#include <limits>
#include <string>
#include <unordered_map>

#include "base/utf8.h"

namespace lumetra::index {
namespace {

AppError column_error(const db::Statement& row, int col, const char* what) {
  return db::wrong_type_error("column " + std::to_string(col) + " (" + row.column_name(col) + ") " +
                              what);
}

// The storage class is compared first because SQLite converts silently on an integer read: the
// text 'wide' would come back as 0. NULL is refused here too.
Result<int64_t> integer(const db::Statement& row, int col) {
  if (row.column_type(col) != db::ColumnType::kInteger) {
    return fail(column_error(row, col, "is not an INTEGER"));
  }
  return row.column_int64(col);
}

Result<std::string> text(const db::Statement& row, int col) {
  if (row.column_type(col) != db::ColumnType::kText) {
    return fail(column_error(row, col, "is not TEXT"));
  }
  std::string value(row.column_text(col));
  if (utf8_lossy(value) != value) return fail(column_error(row, col, "is not valid UTF-8"));
  return value;
}

// NULL has to be handled before text(), which would refuse it as the wrong storage class.
Result<std::optional<std::string>> optional_text(const db::Statement& row, int col) {
  if (row.is_null(col)) return std::optional<std::string>();
  return std::optional<std::string>(LM_TRY(text(row, col)));
}

Result<std::optional<uint32_t>> optional_u32(const db::Statement& row, int col) {
  if (row.is_null(col)) return std::optional<uint32_t>();
  const int64_t value = LM_TRY(integer(row, col));
  // Checked while still 64 bits wide: 4294967295 passes, but 5000000000 would wrap to 705032704 in
  // the cast below.
  if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
    return fail(column_error(row, col, "is out of range for an unsigned 32-bit value"));
  }
  return std::optional<uint32_t>(static_cast<uint32_t>(value));
}

template <typename T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

Result<FileRecord> FileRecord::from_row(const db::Statement& row) {
  // The numbers are positions in kColumns. Reordering that list alone would put values in the
  // wrong fields, and a swap of width and height would pass every check.
  FileRecord record;
  record.id = LM_TRY(integer(row, 0));
  record.folder_id = LM_TRY(text(row, 1));
  record.path = LM_TRY(text(row, 2));
  record.name = LM_TRY(text(row, 3));
  record.kind = LM_TRY(text(row, 4));
  const int64_t size = LM_TRY(integer(row, 5));
  // A negative size would read as a huge unsigned one.
  if (size < 0) return fail(column_error(row, 5, "is out of range for an unsigned value"));
  record.size = static_cast<uint64_t>(size);
  record.modified = LM_TRY(integer(row, 6));
  record.width = LM_TRY(optional_u32(row, 7));
  record.height = LM_TRY(optional_u32(row, 8));
  record.thumb = LM_TRY(optional_text(row, 9));
  record.duration = LM_TRY(optional_u32(row, 10));
  return record;
}

void FileRecord::write_json(nlohmann::ordered_json& object) const {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // members in the output.
  object["id"] = id;
  object["folderId"] = folder_id;
  object["path"] = path;
  object["name"] = name;
  object["kind"] = kind;
  object["size"] = size;
  object["modified"] = modified;
  object["width"] = optional_json(width);
  object["height"] = optional_json(height);
  object["thumb"] = optional_json(thumb);
  object["durationMs"] = optional_json(duration);
}

nlohmann::ordered_json FileRecord::to_json() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  write_json(object);
  return object;
}

namespace db {

Result<std::optional<uint32_t>> read_optional_u32(const Statement& row, int col) {
  return optional_u32(row, col);
}

Result<std::optional<std::string>> read_optional_text(const Statement& row, int col) {
  return optional_text(row, col);
}

Result<std::vector<FileRecord>> files_by_ids(Database& conn, std::span<const int64_t> ids,
                                             UnreadableRows unreadable) {
  // One statement for all the ids: SQLite begins and ends a read around every statement, which
  // costs several times the lookup of one row.
  Statement select =
      LM_TRY(conn.prepare(std::string("SELECT ") + FileRecord::kColumns +
                          " FROM files WHERE id IN (SELECT value FROM json_each(?1))"));
  LM_TRY(select.bind(1, std::string_view(json_id_array(ids))));
  std::unordered_map<int64_t, FileRecord> found;
  while (LM_TRY(select.step())) {
    Result<FileRecord> read = FileRecord::from_row(select);
    // Only a row that from_row refuses is skipped; an error from step() still ends the lookup in
    // either mode.
    if (!read && unreadable == UnreadableRows::kSkip) continue;
    FileRecord record = LM_TRY(std::move(read));
    const int64_t id = record.id;
    found.insert_or_assign(id, std::move(record));
  }
  std::vector<FileRecord> records;
  records.reserve(found.size());
  for (int64_t id : ids) {
    // Copied, not moved, because an id may repeat: for {7, 5, 7} the record of 7 is needed twice.
    if (auto record = found.find(id); record != found.end()) records.push_back(record->second);
  }
  return records;
}

}  // namespace db
}  // namespace lumetra::index
