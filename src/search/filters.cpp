/*
 * Turns filters into a WHERE clause with bound values and runs the searches that need nothing but
 * SQL. filter_sql grows the text and the values together, and bind_values later binds them by
 * position, so both must keep the same order. allowed_files, search_favorites and search_person
 * each splice the clause into their own statement and treat a missing clause as an empty result.
 * The two searches read rows inside on_library and build their hits after it returns.
 */
#include "search/filters.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "library/face_info.h"
#include "library/thumbnails.h"
#include "search/hit_details.h"

namespace lumetra::search {

namespace {

using index::db::Database;
using index::db::Statement;

// "?, ?, ?" for `n` values.
std::string placeholders(size_t n) {
  // Zero gives an empty string; both uses in filter_sql rule out an empty list first.
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// An empty folder list counts as a constraint, since it admits nothing, while an empty people list
// does not. This must stay in step with filter_sql: a filter handled there but left out here would
// be ignored by allowed_files when set alone.
bool constrains_nothing(const Filters& f) {
  return !f.folders && !f.modified_after && !f.modified_before && !f.favorites_only &&
         (!f.person_ids || f.person_ids->empty());
}

// Takes the record by value, so a caller can move a row in or hand over a copy. Fields not set
// here keep SearchHit's defaults.
SearchHit plain_hit(index::FileRecord file, bool favorite) {
  SearchHit hit;
  hit.file = std::move(file);
  hit.favorite = favorite;
  return hit;
}

}  // namespace

std::optional<FilterClause> filter_sql(const Filters& filters) {
  // The leading "1" is always true, so the clause is valid with no filter set and can follow
  // either WHERE or AND.
  std::vector<std::string> pieces{"1"};
  FilterClause clause;
  if (filters.folders) {
    if (filters.folders->empty()) return std::nullopt;
    pieces.push_back("files.folder_id IN (" + placeholders(filters.folders->size()) + ")");
    for (const std::string& id : *filters.folders) clause.values.emplace_back(id);
  }
  // The time range is half open: after 1000 and before 2000 admits 1000 and 1999 but not 2000.
  if (filters.modified_after) {
    pieces.emplace_back("files.modified >= ?");
    clause.values.emplace_back(*filters.modified_after);
  }
  if (filters.modified_before) {
    pieces.emplace_back("files.modified < ?");
    clause.values.emplace_back(*filters.modified_before);
  }
  if (filters.favorites_only) pieces.emplace_back("files.id IN (SELECT file_id FROM favorites)");
  if (filters.person_ids && !filters.person_ids->empty()) {
    std::vector<int64_t> ids = *filters.person_ids;
    // Duplicates have to go before the count below is taken. {7, 3, 7} becomes {3, 7} and a count
    // of 2; with a count of 3 no file could match, as only two distinct people exist.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::string piece =
        "files.id IN (SELECT file_id FROM faces WHERE file_id IS NOT NULL AND person_id IN (" +
        placeholders(ids.size()) + ")";
    // The rows grouped here are already limited to the wanted people, so a file with faces of 3, 3
    // and 7 has two distinct ones and passes for {3, 7}. The count is written into the text and
    // takes no placeholder, which leaves the value positions alone.
    if (filters.people_mode == PeopleMode::kAll) {
      piece += " GROUP BY file_id HAVING COUNT(DISTINCT person_id) = " + std::to_string(ids.size());
    }
    // Closes the outer "files.id IN (" in both modes, after the grouping if there is one.
    pieces.push_back(piece + ")");
    for (int64_t id : ids) clause.values.emplace_back(id);
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) clause.sql += " AND ";
    clause.sql += pieces[i];
  }
  return clause;
}

// Values take consecutive positions: with `first` 3, two values land on parameters 3 and 4.
Result<void> bind_values(Statement& statement, const std::vector<SqlValue>& values, int first) {
  int index = first;
  for (const SqlValue& value : values) {
    if (const auto* number = std::get_if<int64_t>(&value)) {
      LM_TRY(statement.bind(index++, *number));
    } else {
      LM_TRY(statement.bind(index++, std::string_view(std::get<std::string>(value))));
    }
  }
  return {};
}

Result<std::optional<std::unordered_set<int64_t>>> allowed_files(Database& conn,
                                                                 const Filters& filters) {
  // Returning none here spares loading the id of every file; callers must keep it apart from the
  // empty set below, which admits nothing.
  if (constrains_nothing(filters)) return std::optional<std::unordered_set<int64_t>>();
  std::unordered_set<int64_t> ids;
  const std::optional<FilterClause> clause = filter_sql(filters);
  if (!clause) return std::optional(std::move(ids));
  Statement select = LM_TRY(conn.prepare("SELECT id FROM files WHERE " + clause->sql));
  LM_TRY(bind_values(select, clause->values));
  while (LM_TRY(select.step())) ids.insert(select.column_int64(0));
  return std::optional(std::move(ids));
}

// Both callers select the same eleven columns in the same order, so a change to one list or to
// what from_row reads concerns both.
Result<std::vector<index::FileRecord>> read_file_rows(Statement& statement) {
  std::vector<index::FileRecord> records;
  while (LM_TRY(statement.step()))
    records.push_back(LM_TRY(index::FileRecord::from_row(statement)));
  return records;
}

Result<std::vector<SearchHit>> search_favorites(index::SearchIndex& index, const Filters& filters,
                                                HitLimit limit) {
  const std::optional<FilterClause> clause = filter_sql(filters);
  if (!clause) return std::vector<SearchHit>();
  const auto read = [&](Database& conn) -> Result<std::vector<index::FileRecord>> {
    Statement select = LM_TRY(conn.prepare(
        "SELECT files.id, folder_id, path, name, kind, size, modified, width, height, thumb, "
        "duration\n     FROM favorites JOIN files ON files.id = favorites.file_id\n     WHERE " +
        clause->sql + " ORDER BY favorites.added_at DESC, favorites.file_id DESC LIMIT ?"));
    // The clause's values fill parameters 1 to n and the limit follows at n + 1, matching the
    // LIMIT placeholder at the end of the text.
    LM_TRY(bind_values(select, clause->values));
    LM_TRY(select.bind(static_cast<int>(clause->values.size()) + 1, limit.count()));
    return read_file_rows(select);
  };
  std::vector<index::FileRecord> rows = LM_TRY(index.on_library(read));
  std::vector<SearchHit> hits;
  hits.reserve(rows.size());
  // The join on favorites already proves the flag, so no separate lookup is needed.
  for (index::FileRecord& row : rows) hits.push_back(plain_hit(std::move(row), true));
  return hits;
}

Result<std::vector<std::pair<int64_t, int64_t>>> person_faces_by_file(Database& conn,
                                                                      int64_t person_id) {
  // The order is part of the contract: search_person and search_by_face both keep the first pair
  // of each file as its best face. The id makes the choice definite among equal qualities.
  Statement select = LM_TRY(
      conn.prepare("SELECT file_id, id FROM faces WHERE person_id = ?1 AND file_id IS NOT NULL "
                   "AND tier = ?2 ORDER BY quality DESC, id"));
  LM_TRY(select.bind(1, person_id));
  LM_TRY(select.bind(2, index::kCompactTier));
  std::vector<std::pair<int64_t, int64_t>> pairs;
  while (LM_TRY(select.step())) pairs.emplace_back(select.column_int64(0), select.column_int64(1));
  return pairs;
}

Result<std::vector<SearchHit>> search_person(index::SearchIndex& index, int64_t person_id,
                                             const Filters& filters, HitLimit limit) {
  // Carries rows and faces out of a single library step, so both are read under the same hold of
  // the connection.
  struct Found {
    std::vector<index::FileRecord> rows;
    std::unordered_map<int64_t, int64_t> best_face;  // file id → face id
  };
  const std::optional<FilterClause> clause = filter_sql(filters);
  const auto read = [&](Database& conn) -> Result<Found> {
    Found out;
    if (clause) {
      Statement select = LM_TRY(conn.prepare(
          "SELECT files.id, folder_id, path, name, kind, size, modified, width, height, thumb, "
          "duration FROM files\n     WHERE files.id IN (SELECT file_id FROM faces WHERE "
          "person_id = ? AND tier = ? AND file_id IS NOT NULL) AND " +
          clause->sql + "\n     ORDER BY files.modified DESC, files.id DESC LIMIT ?"));
      // The person and the tier stand before the clause in the text, so the clause binds from 3
      // and the limit at n + 3. With one filter value that is 3 for the value and 4 for the limit.
      LM_TRY(select.bind(1, person_id));
      LM_TRY(select.bind(2, index::kCompactTier));
      LM_TRY(bind_values(select, clause->values, 3));
      LM_TRY(select.bind(static_cast<int>(clause->values.size()) + 3, limit.count()));
      out.rows = LM_TRY(read_file_rows(select));
    }
    if (out.rows.empty()) return out;
    // Best quality first: the first pair of each file is its best face.
    for (const auto& [file_id, face_id] : LM_TRY(person_faces_by_file(conn, person_id))) {
      // The pairs cover files that the filters or the limit left out too; those entries are never
      // looked up below.
      out.best_face.try_emplace(file_id, face_id);
    }
    return out;
  };
  const Found found = LM_TRY(index.on_library(read));

  std::vector<int64_t> ids;
  ids.reserve(found.rows.size());
  for (const index::FileRecord& row : found.rows) ids.push_back(row.id);
  // This is a second library step, so the favorites may reflect a later state than the rows.
  const std::unordered_set<int64_t> favorites =
      LM_TRY(index.on_library([&](Database& conn) { return favorite_ids(conn, ids); }));

  std::vector<SearchHit> hits;
  hits.reserve(found.rows.size());
  for (const index::FileRecord& row : found.rows) {
    SearchHit hit = plain_hit(row, favorites.contains(row.id));
    // A file without an entry still becomes a hit, just without face id and crop.
    if (auto face = found.best_face.find(row.id); face != found.best_face.end()) {
      hit.face_id = face->second;
      hit.face_crop = index::stored_face_crop(index::face_crop_path(index, face->second));
    }
    hits.push_back(std::move(hit));
  }
  const int64_t people[] = {person_id};
  return attach_moments(index, std::move(hits), people);
}

}  // namespace lumetra::search
