// The text search: person names found in the query become a people filter, then evidence per
// file is gathered from the query's embedding against the chunk store, full-text matches with
// their snippets and file-name matches, and handed to hit details.
//
// Thread contract: call from a blocking worker thread. "index lock" is taken separately for each
// database step and never while the model runs; the read side of "vector lock" only while
// ranking, on a thread that search_text_by_vector starts for the ranking and joins before it
// returns, while the calling thread runs the database steps (the two never nest); the model's
// lock through ModelRuntime::lock_priority. fts_matches runs on a connection the caller holds
// under "index lock".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/db.h"
#include "library/search_index.h"
#include "runtime/model_runtime.h"
#include "search/search_types.h"
#include "settings/settings.h"

namespace lumetra::search {

// What the search task passes in.
struct SearchContext {
  std::filesystem::path data_root;
  runtime::ModelRuntime* runtime = nullptr;
  settings::ModelVariant variant = settings::ModelVariant::kCompact;
  settings::ImageDetail detail = settings::ImageDetail::kStandard;
  bool indexing_busy = false;  // indexing runs or has folders queued
};

// One full-text match: the chunk that matched, its file and FTS5's snippet of it.
struct FtsMatch {
  std::string snippet;
  int64_t file_id = 0;
  int64_t chunk_id = 0;

  bool operator==(const FtsMatch&) const = default;
};

// The variant a query is embedded with, its embedder loaded: while indexing is busy with an
// embedder loaded, that one (of any variant); else the configured variant, loaded now. None when
// the configured variant is not installed. Errors: the embedder's load error.
Result<std::optional<settings::ModelVariant>> ready_variant(const SearchContext& context);

// What a file earns besides its semantic score.
inline constexpr float kNameMatchScore = 3.0f;
inline constexpr size_t kFtsRowsRead = 800;
inline constexpr size_t kFtsFilesKept = 200;
// How many distinct words of a query the file names are matched against, and how many distinct
// words and phrases the full-text expression holds: far above what anyone types, and within
// SQLite's limit on the depth of an expression.
inline constexpr size_t kQueryTermsMax = 32;

// The hits of a text query, at most `limit` of each kind. `match_people` lets names of people
// in the query turn into a people filter. A blank query gives no hits without touching the
// database or the model. A variant that is not installed, or a failed embedding, only drops the
// semantic part. Errors: AppError::Database; the embedder's load error; AppError::ModelMissing
// when no embedder is loaded at embedding time.
Result<std::vector<SearchHit>> search_text(index::SearchIndex& index, const SearchContext& context,
                                           std::string_view query, bool match_people,
                                           const Filters& filters, HitLimit limit);

// Everything of search_text after the embedding, for a trimmed query without person names:
// `query_vector` (unit length, none for no semantic part) ranked against the chunk store, plus
// full-text matches and the files whose names hold each of the first kQueryTermsMax distinct
// query words, through hit details. Errors: AppError::Database.
Result<std::vector<SearchHit>> search_text_by_vector(
    index::SearchIndex& index, std::string_view query,
    const std::optional<std::vector<float>>& query_vector, const Filters& filters, HitLimit limit);

// The words of `text` split at white space, each in full lower case; punctuation stays.
std::vector<std::string> query_words(std::string_view text);

// The FTS5 expression of `query`: its words, and its quoted parts as phrases, each holding a
// letter or digit, the first kQueryTermsMax distinct ones each in double quotes (a NUL in them
// as a blank), joined by spaces. None when nothing is kept.
std::optional<std::string> fts_expression(std::string_view query);

// The best-ranked chunk of each of the first kFtsFilesKept files among the first kFtsRowsRead
// matches of the query, best first; empty without a query expression. Errors: AppError::Database.
Result<std::vector<FtsMatch>> fts_matches(index::db::Database& conn, std::string_view query);

// The ids of the files whose names hold every one of `words` as "name LIKE like_pattern(word)
// ESCAPE '\'" finds it (ASCII letters in any case, other characters as they are), in ascending
// order, at most `limit`. The file-name index narrows the rows to test for every word of at least
// kTrigramLength characters; without one, every name is read. A word with a NUL matches no file
// name, so nothing is asked then. Errors: AppError::Database.
inline constexpr size_t kTrigramLength = 3;
Result<std::vector<int64_t>> name_matches(index::db::Database& conn,
                                          const std::vector<std::string>& words, HitLimit limit);

// The pattern for "name LIKE ? ESCAPE '\'" that finds `word` anywhere: backslashes doubled, "%"
// and "_" escaped, "%" on both sides. The word is taken as given (not trimmed).
std::string like_pattern(std::string_view word);

}  // namespace lumetra::search
