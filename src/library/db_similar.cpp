/*
 * Guards the kept scan rows by optimistic locking: a caller loads them with a generation number,
 * and save_similar_pairs writes the changes if the stored generation is still that number. The
 * check and the writes share one transaction. Saving over an existing basis row and forgetting
 * both raise its generation, so a scan still working from older rows has its update refused.
 */
#include "library/db_similar.h"

namespace lumetra::index::db {
namespace {

constexpr const char* kSelectBasis = "SELECT basis, generation FROM similar_basis WHERE id = 1";
constexpr const char* kSelectScanned = "SELECT file_id, vector_key FROM similar_scanned";
constexpr const char* kSelectPairs = "SELECT a, b FROM similar_pairs";
// The basis row is never deleted, so that its generation only grows: a scan that loaded the rows
// before they were forgotten must not find the generation it loaded again.
constexpr const char* kForgetAll = R"sql(
DELETE FROM similar_pairs;
DELETE FROM similar_scanned;
UPDATE similar_basis SET basis = '', generation = generation + 1;
)sql";
// A library without the row gets generation 0 here. On a later reset kForgetAll has already added
// one and this adds another, so 5 becomes 7; callers may rely on growth, not on steps of one.
constexpr const char* kSetBasis =
    "INSERT INTO similar_basis (id, basis, generation) VALUES (1, ?1, 0) "
    "ON CONFLICT (id) DO UPDATE SET basis = ?1, generation = generation + 1";
constexpr const char* kNextGeneration =
    "UPDATE similar_basis SET generation = generation + 1 WHERE id = 1";
constexpr const char* kDropPairs = "DELETE FROM similar_pairs WHERE a = ?1 OR b = ?1";
constexpr const char* kDropScanned = "DELETE FROM similar_scanned WHERE file_id = ?1";
constexpr const char* kAddScanned =
    "INSERT OR REPLACE INTO similar_scanned (file_id, vector_key) VALUES (?1, ?2)";
constexpr const char* kAddPair = "INSERT OR IGNORE INTO similar_pairs (a, b) VALUES (?1, ?2)";

}  // namespace

Result<int64_t> similar_pairs_generation(Database& db) {
  Statement st = LM_TRY(db.prepare(kSelectBasis));
  if (!LM_TRY(st.step())) return -1;
  return st.column_int64(1);
}

Result<KeptSimilarPairs> load_similar_pairs(Database& db, std::string_view basis) {
  KeptSimilarPairs kept;
  {
    Statement st = LM_TRY(db.prepare(kSelectBasis));
    if (!LM_TRY(st.step())) return kept;
    // Set before the basis is compared: a caller with another basis gets no rows, but still needs
    // this number for the save that resets them.
    kept.generation = st.column_int64(1);
    if (st.column_text(0) != basis) return kept;
  }
  kept.basis = std::string(basis);
  Statement scanned = LM_TRY(db.prepare(kSelectScanned));
  while (LM_TRY(scanned.step())) {
    // The key passes through SQLite's signed integers with its bits kept: 2^64 - 1 is stored as -1
    // and comes back whole.
    kept.scanned.push_back(
        {scanned.column_int64(0), static_cast<uint64_t>(scanned.column_int64(1))});
  }
  Statement pairs = LM_TRY(db.prepare(kSelectPairs));
  while (LM_TRY(pairs.step()))
    kept.pairs.emplace_back(pairs.column_int64(0), pairs.column_int64(1));
  return kept;
}

Result<bool> save_similar_pairs(Database& db, const SimilarPairsUpdate& update) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  // Read inside the transaction, so that the answer still holds when the writes below commit.
  // Without a basis row it is -1, which is also the default of an update.
  if (LM_TRY(similar_pairs_generation(db)) != update.generation) return false;
  if (update.reset) {
    LM_TRY(db.exec(kForgetAll));
    Statement basis = LM_TRY(db.prepare(kSetBasis));
    LM_TRY(basis.bind(1, std::string_view(update.basis)));
    LM_TRY(basis.run());
  } else {
    LM_TRY(db.exec(kNextGeneration));
  }
  // Drops come before adds: a changed photo can stand in both lists, losing its old pairs here and
  // then joining again with its new key and new pairs.
  Statement drop_pairs = LM_TRY(db.prepare(kDropPairs));
  Statement drop_scanned = LM_TRY(db.prepare(kDropScanned));
  for (int64_t id : update.dropped) {
    LM_TRY(drop_pairs.bind(1, id));
    LM_TRY(drop_pairs.run());
    // SQLite refuses to bind new values to a statement that was stepped and not yet reset.
    drop_pairs.reset();
    LM_TRY(drop_scanned.bind(1, id));
    LM_TRY(drop_scanned.run());
    drop_scanned.reset();
  }
  Statement add = LM_TRY(db.prepare(kAddScanned));
  for (const ScannedPhoto& photo : update.added) {
    LM_TRY(add.bind(1, photo.file_id));
    LM_TRY(add.bind(2, static_cast<int64_t>(photo.vector_key)));
    LM_TRY(add.run());
    add.reset();
  }
  Statement pair = LM_TRY(db.prepare(kAddPair));
  for (const auto& [a, b] : update.pairs) {
    LM_TRY(pair.bind(1, a));
    LM_TRY(pair.bind(2, b));
    LM_TRY(pair.run());
    pair.reset();
  }
  LM_TRY(tx.commit());
  return true;
}

Result<void> forget_similar_pairs(Database& db) {
  Transaction tx = LM_TRY(Transaction::begin(db));
  LM_TRY(db.exec(kForgetAll));
  return tx.commit();
}

}  // namespace lumetra::index::db
