#include "library/fts_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace lumetra::index::db {
namespace {

constexpr const char* kStateType = "lumetra-rank-state";
constexpr const char* kFunctionName = "lumetra_rank_may_enter";
constexpr const char* kSelectMatches =
    "SELECT chunks_fts.rowid, chunks.file_id FROM chunks_fts JOIN chunks ON chunks.id = "
    "chunks_fts.rowid WHERE chunks_fts MATCH ?1 AND lumetra_rank_may_enter(chunks_fts, ?2)";

// bm25's constants in FTS5.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What one query's function calls share with the loop reading its rows.
struct RankState {
  bool prepared = false;
  double average_length = 0.0;
  std::vector<double> idf;
  std::vector<int> phrase_tokens;
  std::vector<double> frequency;
  // Set by the loop once it keeps as many rows as asked: the relevance (the rank negated) of the
  // last of them.
  bool full = false;
  double last_kept = 0.0;
  // Set by the function: the rank of the row it let through, and the rows it was asked about.
  double rank = 0.0;
  size_t matched = 0;
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* rows) {
  ++*static_cast<sqlite3_int64*>(rows);
  return SQLITE_OK;
}

// The query's average row length and the IDF of each phrase, worked out as FTS5's bm25 does.
int prepare_state(const Fts5ExtensionApi* api, Fts5Context* fts, RankState& state) {
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  state.average_length = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  for (int i = 0; i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, count_row);
    if (rc != SQLITE_OK) return rc;
    // bm25's clamp: a phrase in more than half the rows would otherwise weigh negative.
    double idf =
        std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    state.idf.push_back(idf);
    state.phrase_tokens.push_back(api->xPhraseSize(fts, i));
  }
  state.frequency.assign(static_cast<size_t>(phrases), 0.0);
  state.prepared = true;
  return SQLITE_OK;
}

// bm25's sum over the phrases for a row of `length` tokens, in bm25's own order of operations so
// that the value is the same to the last bit. Every step is non-decreasing or non-increasing in
// `length` under rounding too, so a shorter length never gives a smaller value.
double relevance(const RankState& state, double length) {
  double score = 0.0;
  for (size_t i = 0; i < state.idf.size(); ++i) {
    const double f = state.frequency[i];
    score += state.idf[i] *
             ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * length / state.average_length)));
  }
  return score;
}

// Lets the row through (1) with its rank in the state when it could still be among the rows
// kept, else 0. The length lookup is most of bm25's cost; a row's phrase positions give a length
// it has at least, and so a relevance it cannot exceed.
void may_enter(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
               sqlite3_value** argv) {
  auto* state =
      argc == 1 ? static_cast<RankState*>(sqlite3_value_pointer(argv[0], kStateType)) : nullptr;
  if (state == nullptr) {
    sqlite3_result_error(context, "lumetra_rank_may_enter needs its state", -1);
    return;
  }
  ++state->matched;
  int rc = state->prepared ? SQLITE_OK : prepare_state(api, fts, *state);
  std::fill(state->frequency.begin(), state->frequency.end(), 0.0);
  int instances = 0;
  if (rc == SQLITE_OK) rc = api->xInstCount(fts, &instances);
  int least_length = 0;
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc != SQLITE_OK) break;
    state->frequency[static_cast<size_t>(phrase)] += 1.0;
    least_length =
        std::max(least_length, offset + state->phrase_tokens[static_cast<size_t>(phrase)]);
  }
  if (rc == SQLITE_OK && state->full &&
      relevance(*state, static_cast<double>(least_length)) < state->last_kept) {
    sqlite3_result_int(context, 0);
    return;
  }
  int length = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, -1, &length);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  state->rank = -1.0 * relevance(*state, static_cast<double>(length));
  sqlite3_result_int(context, 1);
}

bool ranks_before(const RankedChunk& a, const RankedChunk& b) {
  return a.rank < b.rank || (a.rank == b.rank && a.chunk_id < b.chunk_id);
}

}  // namespace

Result<void> register_rank_function(Database& db) {
  fts5_api* api = nullptr;
  {
    Statement select = LM_TRY(db.prepare("SELECT fts5(?1)"));
    LM_TRY(select.bind_pointer(1, static_cast<void*>(&api), "fts5_api_ptr"));
    LM_TRY(select.step());
  }
  if (api == nullptr || api->iVersion < 2) {
    return fail(last_error(db.handle(), SQLITE_ERROR));
  }
  const int rc = api->xCreateFunction(api, kFunctionName, nullptr, may_enter, nullptr);
  if (rc != SQLITE_OK) return fail(last_error(db.handle(), rc));
  return {};
}

Result<RankedChunks> best_ranked_chunks(Database& db, std::string_view expression, size_t count) {
  std::vector<RankedChunk> kept;
  if (count == 0) return RankedChunks{};
  RankState state;
  Statement select = LM_TRY(db.prepare(kSelectMatches));
  LM_TRY(select.bind(1, expression));
  LM_TRY(select.bind_pointer(2, &state, kStateType));
  // A heap whose front is the last of the rows kept.
  while (LM_TRY(select.step())) {
    const RankedChunk row{select.column_int64(0), select.column_int64(1), state.rank};
    if (kept.size() < count) {
      kept.push_back(row);
      std::push_heap(kept.begin(), kept.end(), ranks_before);
    } else if (ranks_before(row, kept.front())) {
      std::pop_heap(kept.begin(), kept.end(), ranks_before);
      kept.back() = row;
      std::push_heap(kept.begin(), kept.end(), ranks_before);
    } else {
      continue;
    }
    if (kept.size() == count) {
      state.full = true;
      state.last_kept = -kept.front().rank;
    }
  }
  std::sort_heap(kept.begin(), kept.end(), ranks_before);
  return RankedChunks{std::move(kept), state.matched};
}

}  // namespace lumetra::index::db
