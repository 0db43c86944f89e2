// The last step of a ranking search: the per-file tables it collected turned into SearchHit rows
// (the best files read with their matched chunk's page, snippet and time, favorites marked,
// sorted and capped per kind), plus the favorites lookup and the video moments of searched
// people that other searches share.
//
// Thread contract: hit_details and attach_moments take "index lock" themselves through
// SearchIndex::on_library, once each, and sort and cut outside it; favorite_ids runs on the
// library connection the caller holds under "index lock".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "library/db.h"
#include "library/search_index.h"
#include "search/ranking.h"
#include "search/search_types.h"

namespace lumetra::search {

// Characters (Unicode scalar values) of a document chunk's text a hit shows.
inline constexpr size_t kSnippetCharacters = 220;

// The snippet of a document chunk's text: the text itself up to kSnippetCharacters; a longer one
// cut there, back to its last space when the cut part has one, trailing white space removed, and
// "…" appended.
std::string chunk_snippet(std::string_view text);

// The hits of the best scored files: at most 4 × limit files are read, and at most `limit` hits
// of each kind are kept, best first. Consumes the tables. A file whose row has gone is left out.
// Errors: AppError::Database (no partial list).
Result<std::vector<SearchHit>> hit_details(HitTables tables, index::SearchIndex& index,
                                           HitLimit limit);

// Those of `ids` that are favorites. Errors: AppError::Database.
Result<std::unordered_set<int64_t>> favorite_ids(index::db::Database& conn,
                                                 std::span<const int64_t> ids);

// Gives each video hit on which one of the people appears `moments` (the sorted distinct start
// times of their tracks) and `timeMs` (the earliest). Without a video hit the database is not
// touched. Errors: AppError::Database.
Result<std::vector<SearchHit>> attach_moments(index::SearchIndex& index,
                                              std::vector<SearchHit> hits,
                                              std::span<const int64_t> person_ids);

// Stable sort by score, highest first, in IEEE-754 total order.
void sort_search_hits(std::vector<SearchHit>& hits);

// The hits, in order, whose kind has been seen at most `limit` times up to and including them.
std::vector<SearchHit> kind_quota(std::vector<SearchHit> hits, HitLimit limit);

}  // namespace lumetra::search
