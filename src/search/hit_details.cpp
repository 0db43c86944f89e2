/*
 * Turns per-file scores into finished search hits. hit_details ranks the score table in memory,
 * reads the leading files and their matched chunks in a single library call, then joins the rows
 * back by file id and chunk id before sorting and capping them per kind. attach_moments is a
 * separate pass over hits that already exist and fills in when the searched people appear in
 * videos. Id lists reach SQLite as one JSON array expanded by json_each, so the statement text
 * stays the same for any number of ids.
 */
#include "search/hit_details.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"
#include "library/file_record.h"

namespace lumetra::search {

namespace {

using index::db::Database;
using index::db::Statement;

// What a hit reports of its matched chunk.
struct ChunkDetails {
  std::optional<uint32_t> page;
  std::optional<std::string> snippet;
  std::optional<uint32_t> time_ms;
};

// What hit_details reads under "index lock".
struct DetailRows {
  std::vector<index::FileRecord> files;              // in the candidates' order
  std::unordered_map<int64_t, ChunkDetails> chunks;  // chunk id → details
  std::unordered_set<int64_t> favorites;
};

// The rows of the candidates and of their matched chunks, one statement for each table (SQLite
// begins and ends a read around every statement, which costs several times the lookup of one
// row).
Result<DetailRows> read_details(Database& conn, std::span<const int64_t> candidates,
                                std::span<const int64_t> matched_chunks) {
  DetailRows out;
  out.files = LM_TRY(index::db::files_by_ids(conn, candidates));
  out.favorites = LM_TRY(favorite_ids(conn, candidates));
  // The CASE gives NULL for the text of anything but a document, so those chunks leave the snippet
  // empty. The inner join also drops a chunk whose file row has gone.
  Statement details = LM_TRY(conn.prepare(
      "SELECT chunks.id, page, CASE WHEN files.kind = 'document' THEN chunks.text END, time_ms\n"
      "     FROM chunks JOIN files ON files.id = chunks.file_id\n     WHERE chunks.id IN (SELECT "
      "value FROM json_each(?1))"));
  LM_TRY(details.bind(1, std::string_view(index::db::json_id_array(matched_chunks))));
  while (LM_TRY(details.step())) {
    ChunkDetails chunk;
    chunk.page = LM_TRY(index::db::read_optional_u32(details, 1));
    chunk.snippet = LM_TRY(index::db::read_optional_text(details, 2));
    chunk.time_ms = LM_TRY(index::db::read_optional_u32(details, 3));
    out.chunks.insert_or_assign(details.column_int64(0), std::move(chunk));
  }
  return out;
}

}  // namespace

std::string chunk_snippet(std::string_view text) {
  // The limit counts characters, not bytes: 220 two-byte letters take 440 bytes and still come
  // back whole.
  if (count_characters(text) <= kSnippetCharacters) return std::string(text);
  std::string_view rest = text;
  // Each pop moves the start of rest past one code point, so the difference in size below is the
  // byte length of the first 220 characters and the cut never lands inside one.
  for (size_t i = 0; i < kSnippetCharacters; ++i) pop_code_point(rest);
  std::string_view cut = text.substr(0, text.size() - rest.size());
  if (const size_t space = cut.rfind(' '); space != std::string_view::npos) {
    cut = cut.substr(0, space);
  }
  // Trailing white space only: the start of the cut text is kept as it is. A cut of nothing but
  // white space trims to an empty view at its end, which would keep it all.
  std::string_view trimmed = trim_white_space(cut);
  // trimmed is a view into cut, so the pointer difference is the length of the leading white
  // space. For "\tab " that is 1, plus 2 for "ab", which keeps the first 3 bytes.
  cut = trimmed.empty()
            ? std::string_view()
            : cut.substr(0, static_cast<size_t>(trimmed.data() - cut.data()) + trimmed.size());
  return utf8_lossy(cut) + "\u2026";
}

void sort_search_hits(std::vector<SearchHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    // Comparing raw floats would break the strict weak ordering std::stable_sort requires as soon
    // as one score is NaN. The keys order every value; a positive NaN goes ahead of infinity.
    return total_order_key(a.score) > total_order_key(b.score);
  });
}

std::vector<SearchHit> kind_quota(std::vector<SearchHit> hits, HitLimit limit) {
  std::unordered_map<std::string, int64_t> seen;
  std::vector<SearchHit> kept;
  for (SearchHit& hit : hits) {
    // The count goes up before the comparison, so with a limit of 1 the second hit of a kind
    // reaches 2 and is dropped. What stays is simply what comes first, so callers sort beforehand.
    if (++seen[hit.file.kind] <= limit.count()) kept.push_back(std::move(hit));
  }
  return kept;
}

Result<std::unordered_set<int64_t>> favorite_ids(Database& conn, std::span<const int64_t> ids) {
  Statement select = LM_TRY(conn.prepare(
      "SELECT file_id FROM favorites WHERE file_id IN (SELECT value FROM json_each(?1))"));
  LM_TRY(select.bind(1, std::string_view(index::db::json_id_array(ids))));
  std::unordered_set<int64_t> favorites;
  while (LM_TRY(select.step())) favorites.insert(select.column_int64(0));
  return favorites;
}

Result<std::vector<SearchHit>> hit_details(HitTables tables, index::SearchIndex& index,
                                           HitLimit limit) {
  // A limit of nothing returns before the library is asked for anything.
  if (limit.none()) return std::vector<SearchHit>();
  std::vector<std::pair<int64_t, float>> ranked(tables.scores.begin(), tables.scores.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return total_order_key(a.second) > total_order_key(b.second);
  });
  // Reading more than the limit leaves room for several kinds when one kind fills the top. A limit
  // of 5 with 21 scored files reads min(20, 21) = 20 rows; a kind that ranks wholly below the cut
  // gives no hits.
  const auto cap = static_cast<size_t>(
      std::min<int64_t>(limit.times(4).count(), static_cast<int64_t>(ranked.size())));
  std::vector<int64_t> candidates;
  candidates.reserve(cap);
  std::vector<int64_t> matched_chunks;
  for (size_t i = 0; i < cap; ++i) {
    candidates.push_back(ranked[i].first);
    // A file can be scored without a matched chunk. It stays a candidate and merely adds no chunk
    // id.
    if (auto entry = tables.entries.find(ranked[i].first); entry != tables.entries.end()) {
      matched_chunks.push_back(entry->second);
    }
  }

  DetailRows rows = LM_TRY(index.on_library(
      [&](Database& conn) { return read_details(conn, candidates, matched_chunks); }));

  std::vector<SearchHit> hits;
  hits.reserve(rows.files.size());
  for (index::FileRecord& file : rows.files) {
    SearchHit hit;
    // The id is copied first because the record is moved into the hit on the next line, while the
    // lookups below still need the key.
    const int64_t id = file.id;
    hit.file = std::move(file);
    hit.score = tables.scores[id];
    if (auto entry = tables.entries.find(id); entry != tables.entries.end()) {
      // The chunk may be gone although the table names it; page, time and snippet then stay empty
      // and the hit is still listed.
      if (auto chunk = rows.chunks.find(entry->second); chunk != rows.chunks.end()) {
        hit.page = chunk->second.page;
        hit.time_ms = chunk->second.time_ms;
        if (chunk->second.snippet) hit.snippet = chunk_snippet(*chunk->second.snippet);
      }
    }
    // A snippet that came with the tables replaces the one made from the chunk's text and is used
    // as it is, without the length cut.
    if (auto snippet = tables.snippets.find(id); snippet != tables.snippets.end()) {
      hit.snippet = std::move(snippet->second);
    }
    hit.favorite = rows.favorites.contains(id);
    hits.push_back(std::move(hit));
  }
  // The order must be settled before kind_quota, which keeps the first hits of each kind it meets.
  sort_search_hits(hits);
  return kind_quota(std::move(hits), limit);
}

Result<std::vector<SearchHit>> attach_moments(index::SearchIndex& index,
                                              std::vector<SearchHit> hits,
                                              std::span<const int64_t> person_ids) {
  const bool any_video = std::any_of(hits.begin(), hits.end(),
                                     [](const SearchHit& hit) { return hit.file.kind == "video"; });
  if (!any_video) return hits;
  using Moments = std::unordered_map<int64_t, std::vector<uint32_t>>;  // file id → start times
  const auto read = [&](Database& conn) -> Result<Moments> {
    // Prepared once and bound anew for every pair of video and person. The join gives one row for
    // each matching face of a track, hence DISTINCT.
    Statement select = LM_TRY(conn.prepare(
        "SELECT DISTINCT t.start_ms FROM face_tracks t JOIN faces f ON f.track_id = t.id\n     "
        "WHERE t.file_id = ?1 AND f.person_id = ?2 ORDER BY t.start_ms"));
    Moments out;
    for (const SearchHit& hit : hits) {
      if (hit.file.kind != "video") continue;
      // The lookup creates an empty list even for a video on which nobody is found; the loop at
      // the end skips such lists.
      std::vector<uint32_t>& list = out[hit.file.id];
      for (int64_t person : person_ids) {
        LM_TRY(select.bind(1, hit.file.id));
        LM_TRY(select.bind(2, person));
        while (LM_TRY(select.step())) {
          const std::optional<uint32_t> start = LM_TRY(index::db::read_optional_u32(select, 0));
          // A missing start time fails the whole call instead of skipping the track.
          if (!start) return fail(index::db::wrong_type_error("start_ms is NULL"));
          list.push_back(*start);
        }
      }
      // Each person's times arrive sorted, but the lists are appended one after the other. 8000
      // followed by 4000, 8000 becomes 4000, 8000, 8000, and only then can std::unique, which
      // compares neighbours, drop the repeat.
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return out;
  };
  Moments moments = LM_TRY(index.on_library(read));
  for (SearchHit& hit : hits) {
    auto found = moments.find(hit.file.id);
    // Hits without moments, pictures and documents among them, keep the time_ms they came with.
    if (found == moments.end() || found->second.empty()) continue;
    // The earliest time has to be read before the list is moved away.
    hit.time_ms = found->second.front();
    hit.moments = std::move(found->second);
  }
  return hits;
}

}  // namespace lumetra::search
