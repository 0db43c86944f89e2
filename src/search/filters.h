// Filters as SQL over the `files` table, the set of files they admit, and the two searches that
// are plain SQL: the favorites and one person's files.
//
// Thread contract: filter_sql touches no database. allowed_files, read_file_rows and
// person_faces_by_file run on the library connection the caller holds under "index lock";
// search_favorites and search_person take "index lock" themselves (through
// SearchIndex::on_library, which applies the damage rule once it is released).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "library/db.h"
#include "library/file_record.h"
#include "library/search_index.h"
#include "search/search_types.h"

namespace lumetra::search {

using SqlValue = std::variant<int64_t, std::string>;

// A where clause over `files` and its bound values, in the order of its "?" placeholders.
struct FilterClause {
  std::string sql;
  std::vector<SqlValue> values;

  bool operator==(const FilterClause&) const = default;
};

// The clause of `filters`; "1" with no values when nothing is set. None when `folders` is
// present and empty: no file can pass.
std::optional<FilterClause> filter_sql(const Filters& filters);

// Binds `values` to `statement` from parameter `first` on. Errors: AppError::Database.
Result<void> bind_values(index::db::Statement& statement, const std::vector<SqlValue>& values,
                         int first = 1);

// None when the filters constrain nothing (no query runs); an empty set when filter_sql gives
// none; else the ids of every file that passes. Errors: AppError::Database.
Result<std::optional<std::unordered_set<int64_t>>> allowed_files(index::db::Database& conn,
                                                                 const Filters& filters);

// Every row of the bound statement as a FileRecord, in row order. Errors: the first
// AppError::Database (of stepping or of a column that does not convert).
Result<std::vector<index::FileRecord>> read_file_rows(index::db::Statement& statement);

// The favorites that pass the filters, most recently added first, then higher id first; at most
// `limit`. Every hit has score 0 and favorite true. Errors: AppError::Database.
Result<std::vector<SearchHit>> search_favorites(index::SearchIndex& index, const Filters& filters,
                                                HitLimit limit);

// The files that show the person in the "compact" tier and pass the filters, newest modified
// first, then higher id first; at most `limit`. Each hit carries the person's best face on it and
// its crop, and videos their moments. The caller has made sure people are available.
// Errors: AppError::Database.
Result<std::vector<SearchHit>> search_person(index::SearchIndex& index, int64_t person_id,
                                             const Filters& filters, HitLimit limit);

// (file id, face id) of the person's "compact" faces on live files, best quality first, equal
// qualities by lower face id. Errors: AppError::Database.
Result<std::vector<std::pair<int64_t, int64_t>>> person_faces_by_file(index::db::Database& conn,
                                                                      int64_t person_id);

}  // namespace lumetra::search
