// What the last similar-shot scan found, kept so the next scan compares only the photos that
// are new or changed: the photos it took part with, each under a key of its stored vector, and
// every pair of them near enough to matter. The rows are derived data: forgetting them only
// makes the next scan compare every pair again.
//
// Thread contract: every function runs on the caller's connection; for the library connection
// the caller holds "index lock".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index::db {

// A photo a scan compared with every other photo it held: its file id and its vector's key.
struct ScannedPhoto {
  int64_t file_id = 0;
  uint64_t vector_key = 0;
};

// What a scan keeps. `basis` names what the pairs depend on beyond the vectors (the threshold
// they were kept at, the vectors' length); `pairs` are (lower file id, higher file id), each of
// two scanned photos. `generation` grows with every change of the rows (-1 before the first).
struct KeptSimilarPairs {
  std::string basis;
  int64_t generation = -1;
  std::vector<ScannedPhoto> scanned;
  std::vector<std::pair<int64_t, int64_t>> pairs;
};

// The kept photos and pairs when they were kept under `basis`; otherwise (a new library, another
// threshold or vector length) none, with `basis` empty. Errors: AppError::Database.
Result<KeptSimilarPairs> load_similar_pairs(Database& db, std::string_view basis);

// What changed since the rows were loaded at `generation`, applied in one transaction unless
// another scan changed them since (its update and this one, each made from what it loaded, could
// leave a pair of two kept photos out): with `reset` every kept row goes first and `basis` is
// recorded; then the photos of `dropped` leave with every pair of theirs, the photos of `added`
// join (replacing a row of the same file) and `pairs` join (a pair kept already stays). Returns
// whether it was applied; false (nothing changed) is not an error. Errors: AppError::Database
// (nothing is changed).
struct SimilarPairsUpdate {
  std::string basis;
  int64_t generation = -1;
  bool reset = false;
  std::vector<int64_t> dropped;
  std::vector<ScannedPhoto> added;
  std::vector<std::pair<int64_t, int64_t>> pairs;
};
Result<bool> save_similar_pairs(Database& db, const SimilarPairsUpdate& update);

// The generation of the kept rows (-1 before the first scan kept any): it changes whenever they
// do. Errors: AppError::Database.
Result<int64_t> similar_pairs_generation(Database& db);

// Deletes every kept photo and pair, so that the next scan compares all pairs. Errors:
// AppError::Database.
Result<void> forget_similar_pairs(Database& db);

}  // namespace lumetra::index::db
