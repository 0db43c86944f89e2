// Rows put straight into a test's library, for tests of what reads them (no file is indexed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "library/search_index.h"
#include "library/store.h"

namespace lumetra::test {

// A `files` row for `path` in the library folder `folder_id`, with no chunks; its id, or -1 when
// it could not be written.
inline int64_t add_file_row(index::SearchIndex& library, const std::string& folder_id,
                            const std::filesystem::path& path, const std::string& kind = "video") {
  index::db::FileRowValues row;
  row.folder_id = folder_id;
  row.path = path.string();
  row.name = path.filename().string();
  row.kind = kind;
  row.model = "compact";
  row.detail = "standard";
  return library.on_library([&](index::db::Database& conn) -> int64_t {
    Result<index::db::WrittenFile> written = index::db::write_file(conn, row, {});
    return written ? written->file_id : -1;
  });
}

// The single integer `sql` answers in the test's library (a COUNT(*)), or -1 when the statement
// fails or gives no row.
inline int64_t query_count(index::SearchIndex& library, const std::string& sql) {
  return library.on_library([&](index::db::Database& conn) -> int64_t {
    Result<index::db::Statement> st = conn.prepare(sql);
    if (!st) return -1;
    Result<bool> row = st->step();
    if (!row || !*row) return -1;
    return st->column_int64(0);
  });
}

// The SQL literal (x'...') of a vector in its stored form.
inline std::string vector_literal(const index::store::QuantizedVector& v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "x'";
  for (unsigned char c : index::store::encode_vector(v)) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out + "'";
}

}  // namespace lumetra::test
