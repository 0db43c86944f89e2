// The best-ranked rows of a full-text query on chunks_fts, in the order "ORDER BY rank LIMIT n"
// gives them, without the cost of ranking every matching row: FTS5 works out bm25 for every match
// and sorts them all, and a common word matches most chunks of a large library.
//
// Thread contract: the functions work on the caller's connection; the caller holds whatever lock
// guards it ("index lock" for the library connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index::db {

// A chunk that matched, with its file and its rank: FTS5's bm25 with its default weights, negative,
// the lower the better.
struct RankedChunk {
  int64_t chunk_id = 0;
  int64_t file_id = 0;
  double rank = 0.0;

  bool operator==(const RankedChunk&) const = default;
};

// The first rows of a query, and how many rows matched its expression.
struct RankedChunks {
  std::vector<RankedChunk> best;
  size_t matched = 0;
};

// Adds to the connection the FTS5 function best_ranked_chunks asks through. Once per connection
// (migrate() does it for every library connection). Errors: AppError::Database.
Result<void> register_rank_function(Database& db);

// The first `count` chunks matching the FTS5 expression `expression` that have their chunks row,
// and the number of rows of chunks_fts matching it,
// as "SELECT ... FROM chunks_fts JOIN chunks ON chunks.id = chunks_fts.rowid WHERE chunks_fts
// MATCH ? ORDER BY rank LIMIT count" lists them: by rank, equal ranks by ascending chunk id, with
// the rank values bm25 gives. A row's rank is worked out only while it could still be among the
// first `count`: its phrase counts and the least length its phrase positions allow bound its rank
// from below, and once `count` rows are kept a row whose bound is worse than the last of them is
// passed over without reading its length. Errors: AppError::Database (an expression FTS5 cannot
// read included).
Result<RankedChunks> best_ranked_chunks(Database& db, std::string_view expression, size_t count);

}  // namespace lumetra::index::db
