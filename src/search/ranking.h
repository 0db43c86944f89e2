// Ranking of stored vectors against a query: the raw scan of an index::EmbeddingStore turned into
// robust per-group scores (median and median absolute deviation blended with fixed priors), the
// best entry of each file, and the thresholds; plus the per-file tables a ranking search fills
// before its hits get their details.
//
// Thread contract: pure functions over a store the caller keeps from changing (the read side of
// "vector lock" or "face lock" for the whole call); nothing here takes a lock. The scan itself
// runs on the scan pool (index::EmbeddingStore::score_all).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "library/store.h"

namespace lumetra::search {

// One ranked file: its id, the entry (chunk or face) that gave it its score, and the score.
struct ScoredHit {
  int64_t file_id = 0;
  int64_t entry_id = 0;
  float score = 0.0f;

  bool operator==(const ScoredHit&) const = default;
};

// Where a group's raw scores sit: the centre and spread of the normalisation, and the anchor at or
// above which a raw score reaches at least kAnchorScore.
struct ScoreStats {
  float centre = 0.0f;
  float spread = 0.0f;
  float anchor = 0.0f;

  bool operator==(const ScoreStats&) const = default;
};

inline constexpr ScoreStats kTextVisualPrior{0.58f, 0.022f, 0.70f};
inline constexpr ScoreStats kTextDocumentPrior{0.58f, 0.028f, 0.76f};
// A picture compared with itself, or with a copy resized or saved again, scores above 0.95; the
// anchor keeps it however many others in the library look alike and widen the spread.
inline constexpr ScoreStats kVectorPrior{0.45f, 0.08f, 0.95f};

// The score a raw similarity at the anchor reaches; also the entry threshold of text ranking.
inline constexpr float kAnchorScore = 3.2f;
// The entry threshold of picture and similar-file ranking.
inline constexpr float kVectorThreshold = 2.0f;

// The raw scores of one group, in store order, and how many files they belong to (counted as runs
// of equal owner ids).
struct GroupScores {
  std::vector<float> scores;
  size_t files = 0;
};

// The raw scores of the live entries whose document-text flag equals `text`.
GroupScores group_scores(const index::EmbeddingStore& store, std::span<const float> raw, bool text);

// The group's statistics: the prior when `scores` is empty, else median and MAD (element ⌊n/2⌋
// of the ascending order) weighed against the prior by files / (files + 20). Reorders or
// overwrites `scores`.
ScoreStats robust_stats(std::span<float> scores, size_t files, const ScoreStats& prior);

// The robust score of a raw score under `stats`.
float robust_score(float raw, const ScoreStats& stats);

// The files admitted to a ranking; none admits every file, an empty set none.
using AllowedFiles = const std::unordered_set<int64_t>*;

// Text queries over the chunk store: visual and document-text entries each under their own
// statistics, entries below kAnchorScore dropped, then files below max(best / 2, kAnchorScore).
// Best first.
std::vector<ScoredHit> rank_text_vector(std::span<const float> query,
                                        const index::EmbeddingStore& store, AllowedFiles allowed);

// Picture and similar-file queries over the entries whose flag is `group`: one statistics, entries
// below kVectorThreshold dropped, `excluded` never listed. Best first.
std::vector<ScoredHit> rank_by_vector(std::span<const float> query,
                                      const index::EmbeddingStore& store, bool group,
                                      std::optional<int64_t> excluded, AllowedFiles allowed);

// IEEE-754 total order as an integer key (the store's).
using index::store::total_order_key;

// Highest score first under IEEE total order (a positive NaN above +∞, +0 above −0); equal
// scores keep their order.
void sort_hits_desc(std::vector<ScoredHit>& hits);

// A hash of file ids keyed by a random seed of its own, so that the order of a table tells
// nothing across tables or runs.
class SeededIdHash {
 public:
  SeededIdHash();
  size_t operator()(int64_t id) const;

 private:
  uint64_t k0_;
  uint64_t k1_;
};

template <typename V>
using FileTable = std::unordered_map<int64_t, V, SeededIdHash>;

// What a ranking search collects per file before hit details: the score, the chunk whose page,
// text and time the hit reports, and the full-text snippet. Every file of `scores` is a candidate;
// the other two tables may lack it.
struct HitTables {
  FileTable<float> scores;
  FileTable<int64_t> entries;
  FileTable<std::string> snippets;
};

// Sets the score and the entry of each hit's file, replacing what was there.
void merge_vector_hits(HitTables& tables, std::span<const ScoredHit> hits);

}  // namespace lumetra::search
