#include "search/ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>

namespace lumetra::search {
namespace {

// One stored entry with a one-value vector, so that against the query [1] its raw score is
// about `value`.
struct Row {
  int64_t file;
  int64_t id;
  float value;
  bool text = false;
};

index::EmbeddingStore store_of(const std::vector<Row>& rows) {
  std::vector<index::StoreEntry> entries;
  for (const Row& r : rows) {
    entries.push_back(
        {"image", index::store::quantize(std::vector<float>{r.value}), r.id, r.file, r.text});
  }
  index::EmbeddingStore store;
  store.append(std::move(entries));
  return store;
}

// `count` files from `first_file` on, one visual entry each, all with raw score `value`.
std::vector<Row> fillers(int64_t first_file, int count, float value, bool text = false) {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back({first_file + i, 10'000 + first_file + i, value, text});
  }
  return rows;
}

std::vector<Row> join(std::vector<Row> a, const std::vector<Row>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RobustStatsTest, MedianMadWeightAndFloor) {
  const auto weighed = [](float own, float prior, float w) { return w * own + (1 - w) * prior; };
  struct Case {
    const char* name;
    std::vector<float> scores;
    size_t files;
    ScoreStats prior;
    ScoreStats expected;
  } cases[] = {
      // The upper middle value 0.3, not the mean 0.25; MAD the upper middle of [0, .1, .1, .2].
      {"even count",
       {0.4f, 0.1f, 0.3f, 0.2f},
       4,
       kVectorPrior,
       {weighed(0.3f, 0.45f, 4.0f / 24), weighed(1.4826f * 0.1f, 0.08f, 4.0f / 24), 0.95f}},
      // The weight counts files, not entries: one file of 1000 entries gives w = 1/21.
      {"one file of many entries",
       std::vector<float>(1000, 0.9f),
       1,
       kTextVisualPrior,
       {weighed(0.9f, 0.58f, 1.0f / 21), weighed(0.0f, 0.022f, 1.0f / 21), 0.70f}},
      {"spread floor",
       std::vector<float>(500, 0.6f),
       500,
       kTextDocumentPrior,
       {weighed(0.6f, 0.58f, 500.0f / 520), 0.005f, 0.76f}},
      {"no scores", {}, 0, kTextVisualPrior, kTextVisualPrior},
  };
  for (Case& c : cases) {
    ScoreStats got = robust_stats(c.scores, c.files, c.prior);
    EXPECT_NEAR(got.centre, c.expected.centre, 1e-6) << c.name;
    EXPECT_NEAR(got.spread, c.expected.spread, 1e-6) << c.name;
    EXPECT_EQ(got.anchor, c.expected.anchor) << c.name;
  }
}

// Large groups take the counting selection; it must find the element a full sort puts at ⌊n/2⌋,
// bit for bit, for ties, signed zeros, negatives and values that differ only in their last bits.
TEST(RobustStatsTest, LargeGroupsGiveTheMedianAndMadOfAFullSort) {
  std::mt19937 rng(3);
  auto generated = [&](size_t n, auto value) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = value(i);
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  };
  std::uniform_real_distribution<float> any(-1.0f, 1.0f);
  const std::vector<std::pair<const char*, std::vector<float>>> cases = {
      {"uniform, odd count", generated(20'001, [&](size_t) { return any(rng); })},
      {"few distinct values", generated(30'000, [](size_t i) { return 0.25f * (i % 7); })},
      {"signed zeros", generated(16'384, [](size_t i) { return i % 3 ? -0.0f : 0.0f; })},
      {"negatives only", generated(17'000, [&](size_t) { return -std::fabs(any(rng)) - 0.5f; })},
      {"counted on the scan pool", generated(600'000, [&](size_t) { return any(rng); })},
      {"last bits only", generated(40'000,
                                   [](size_t i) {
                                     return std::bit_cast<float>(std::bit_cast<uint32_t>(0.5f) +
                                                                 static_cast<uint32_t>(i % 300));
                                   })},
  };
  auto total_less = [](float a, float b) { return total_order_key(a) < total_order_key(b); };
  for (const auto& [name, values] : cases) {
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end(), total_less);
    const float median = sorted[sorted.size() / 2];
    for (float& v : sorted) v = std::fabs(v - median);
    std::sort(sorted.begin(), sorted.end(), total_less);
    const float mad = sorted[sorted.size() / 2];
    // A weight of all but nothing and a prior of 0 leave the statistics themselves.
    std::vector<float> scores = values;
    const ScoreStats got = robust_stats(scores, 1'000'000'000, ScoreStats{0.0f, 0.0f, 9.0f});
    const float w = 1e9f / (1e9f + 20.0f);
    EXPECT_EQ(got.centre, w * median + (1.0f - w) * 0.0f) << name;
    EXPECT_EQ(got.spread, std::max(w * (1.4826f * mad), 0.005f)) << name;
  }
}

TEST(GroupScoresTest, LiveEntriesOfTheFlagAndFilesCountedAsRuns) {
  index::EmbeddingStore store = store_of({{1, 1, 0.1f},
                                          {1, 2, 0.2f},
                                          {2, 3, 0.3f, true},
                                          {3, 4, 0.4f},
                                          {1, 5, 0.5f},
                                          {4, 6, 0.6f},
                                          {5, 7, 0.7f},
                                          {6, 8, 0.8f}});
  store.remove_files({6});
  const std::vector<float> raw = store.score_all(std::vector<float>{1.0f});
  GroupScores visual = group_scores(store, raw, false);
  ASSERT_EQ(visual.scores.size(), 6u);
  EXPECT_NEAR(visual.scores[3], 0.5f, 1e-5);
  // File 1 counts twice: its entries are not next to each other.
  EXPECT_EQ(visual.files, 5u);
  GroupScores text = group_scores(store, raw, true);
  EXPECT_EQ(text.scores.size(), 1u);
  EXPECT_EQ(text.files, 1u);
}

// A store large enough to be read in pieces on the scan pool: the same scores in store order and
// the same count of files as one pass, with runs of one owner that go on across pieces.
TEST(GroupScoresTest, PiecesOnTheScanPoolGiveOnePasssScoresAndFiles) {
  std::vector<index::StoreEntry> entries;
  for (size_t i = 0; i < 200'000; ++i) {
    // Runs of 7 rows per file, flags in runs of 5, so that both kinds cross every piece's edge.
    entries.push_back({"image", index::store::quantize(std::vector<float>{0.001f * (i % 1000)}),
                       static_cast<int64_t>(i), static_cast<int64_t>(i / 7), (i / 5) % 2 == 0});
  }
  index::EmbeddingStore store;
  store.append(std::move(entries));
  std::unordered_set<int64_t> gone;
  for (int64_t file = 0; file < 200'000 / 7; file += 13) gone.insert(file);
  store.remove_files(gone);
  const std::vector<float> raw = store.score_all(std::vector<float>{1.0f});
  for (bool text : {false, true}) {
    std::vector<float> want;
    size_t files = 0;
    std::optional<int64_t> last;
    for (size_t row = 0; row < store.rows(); ++row) {
      if (!store.live(row) || store.text(row) != text) continue;
      want.push_back(raw[row]);
      if (store.file_id(row) != last) ++files;
      last = store.file_id(row);
    }
    const GroupScores got = group_scores(store, raw, text);
    EXPECT_EQ(got.scores, want) << text;
    EXPECT_EQ(got.files, files) << text;
  }
}

TEST(RankingTest, ThresholdsBestEntryAndFileFilters) {
  const std::unordered_set<int64_t> none;
  const std::unordered_set<int64_t> first_three{1, 2, 3};
  struct Case {
    const char* name;
    std::vector<Row> rows;
    bool text_ranking;  // rank_text_vector, else rank_by_vector over the visual group
    AllowedFiles allowed;
    std::optional<int64_t> excluded;
    std::vector<int64_t> removed_files;
    std::vector<ScoredHit> expected;  // scores compared to 1e-3
  } cases[] = {
      // Many fillers at 0.9 pull the visual centre up; 0.72 still reaches 0.72 - 0.70 + 3.2.
      {"anchor",
       join({{1, 1, 0.72f}}, fillers(100, 200, 0.9f)),
       true,
       &first_three,
       {},
       {},
       {{1, 1, 3.22f}}},
      // With the fillers far above, scores are raw - 0.7 + 3.2. The best is just under 10 so the
      // 5.0 file sits clear of rounding at the cut of half the best.
      {"relative cut",
       join({{1, 1, 7.499f}, {2, 2, 2.4f}, {3, 3, 2.5f}}, fillers(100, 200, 20.0f)),
       true,
       &first_three,
       {},
       {},
       {{1, 1, 9.999f}, {3, 3, 5.0f}}},
      {"no relative cut below 3.2",
       join({{1, 1, 2.5f}, {2, 2, 0.8f}, {3, 3, 0.6f}}, fillers(100, 200, 20.0f)),
       true,
       &first_three,
       {},
       {},
       {{1, 1, 5.0f}, {2, 2, 3.3f}}},
      // Document text has its own anchor 0.76.
      {"document group",
       join({{1, 1, 0.8f, true}, {2, 2, 0.74f, true}}, fillers(100, 200, 0.9f, true)),
       true,
       &first_three,
       {},
       {},
       {{1, 1, 3.24f}}},
      {"best entry per file, earliest of equal",
       join({{1, 5, 1.0f}, {1, 6, 1.5f}, {1, 7, 1.5f}, {2, 8, 1.2f}, {2, 9, 1.2f}},
            fillers(100, 200, 20.0f)),
       true,
       &first_three,
       {},
       {},
       {{1, 6, 4.0f}, {2, 8, 3.7f}}},
      {"empty allowed set", {{1, 1, 0.9f}, {2, 2, 0.8f}}, true, &none, {}, {}, {}},
      {"empty store", {}, true, nullptr, {}, {}, {}},
      // The prior (0.45, 0.08) dominates three files: 0.9 and 0.8 pass z >= 2, 0.2 does not.
      {"by vector",
       {{1, 1, 0.9f}, {2, 2, 0.8f}, {3, 3, 0.2f}, {4, 4, 0.95f, true}},
       false,
       nullptr,
       {},
       {},
       {{1, 1, 4.55f}, {2, 2, 3.42f}}},
      // Half the library looks much like the query: the spread grows so wide that a picture
      // scoring as the query itself would (0.98) is no outlier, yet it is always kept.
      {"the picture itself among many alike",
       join(join({{1, 1, 0.98f}}, fillers(100, 50, 0.9f)), fillers(200, 50, 0.3f)),
       false,
       nullptr,
       {},
       {},
       {{1, 1, 3.23f}}},
      {"excluded file scores highest",
       {{1, 1, 0.9f}, {2, 2, 0.8f}, {3, 3, 0.2f}, {7, 7, 0.99f}},
       false,
       nullptr,
       7,
       {},
       {{1, 1, 0.0f}, {2, 2, 0.0f}}},
      // A removed entry is neither a hit nor part of the statistics (compaction waits for a
      // quarter of the rows).
      {"removed entries",
       {{1, 1, 0.9f}, {2, 2, 0.2f}, {3, 3, 0.2f}, {4, 4, 0.2f}, {7, 7, 0.99f}},
       false,
       nullptr,
       {},
       {7},
       {{1, 1, 7.375f}}},
      {"all removed", {{1, 1, 0.9f}}, false, nullptr, {}, {1}, {}},
  };
  for (Case& c : cases) {
    index::EmbeddingStore store = store_of(c.rows);
    store.remove_files({c.removed_files.begin(), c.removed_files.end()});
    const std::vector<float> query{1.0f};
    std::vector<ScoredHit> got = c.text_ranking
                                     ? rank_text_vector(query, store, c.allowed)
                                     : rank_by_vector(query, store, false, c.excluded, c.allowed);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].file_id, c.expected[i].file_id) << c.name << " #" << i;
      EXPECT_EQ(got[i].entry_id, c.expected[i].entry_id) << c.name << " #" << i;
      if (c.expected[i].score != 0.0f) {
        EXPECT_NEAR(got[i].score, c.expected[i].score, 2e-2) << c.name << " #" << i;
      }
    }
  }
}

TEST(RankingTest, QueryIsCutToTheDimensionAndPaddedWithZeros) {
  std::vector<index::StoreEntry> entries;
  for (int64_t i = 1; i <= 4; ++i) {
    const float a = 0.25f * static_cast<float>(i);
    entries.push_back(
        {"image", index::store::quantize(std::vector<float>{a, 1.0f - a}), i, i, false});
  }
  index::EmbeddingStore store;
  store.append(std::move(entries));
  // A third value would set the query's scale if it were used.
  EXPECT_EQ(rank_by_vector(std::vector<float>{0.9f, 0.1f, 1000.0f}, store, false, {}, nullptr),
            rank_by_vector(std::vector<float>{0.9f, 0.1f}, store, false, {}, nullptr));
  EXPECT_EQ(rank_by_vector(std::vector<float>{0.9f}, store, false, {}, nullptr),
            rank_by_vector(std::vector<float>{0.9f, 0.0f}, store, false, {}, nullptr));
  EXPECT_TRUE(rank_by_vector(std::vector<float>{}, store, false, {}, nullptr).empty());
}

// The ranking written out plainly: every raw score by the defined integer arithmetic on the
// calling thread, statistics by sorting, the per-file best by a full scan.
std::vector<ScoredHit> reference_text_ranking(std::span<const float> query,
                                              const index::EmbeddingStore& store) {
  index::store::QueryVector q = index::store::quantize_query(query);
  q.values.resize(store.dim(), 0);
  std::vector<float> raw(store.rows());
  for (size_t row = 0; row < store.rows(); ++row) {
    int32_t dot = 0;
    for (size_t k = 0; k < store.dim(); ++k) dot += q.values[k] * store.row_values(row)[k];
    raw[row] = static_cast<float>(dot) * store.scale(row) * q.scale;
  }
  auto stats = [&](bool text, ScoreStats prior) {
    std::vector<float> s;
    size_t files = 0;
    int64_t last = -2;
    for (size_t row = 0; row < store.rows(); ++row) {
      if (store.text(row) != text) continue;
      s.push_back(raw[row]);
      if (store.file_id(row) != last) ++files;
      last = store.file_id(row);
    }
    if (s.empty()) return prior;
    std::sort(s.begin(), s.end());
    const float m = s[s.size() / 2];
    for (float& v : s) v = std::fabs(v - m);
    std::sort(s.begin(), s.end());
    const float w = static_cast<float>(files) / (static_cast<float>(files) + 20.0f);
    return ScoreStats{w * m + (1 - w) * prior.centre,
                      std::max(w * (1.4826f * s[s.size() / 2]) + (1 - w) * prior.spread, 0.005f),
                      prior.anchor};
  };
  const ScoreStats visual = stats(false, kTextVisualPrior);
  const ScoreStats document = stats(true, kTextDocumentPrior);
  std::map<int64_t, ScoredHit> best;
  for (size_t row = 0; row < store.rows(); ++row) {
    const ScoreStats& st = store.text(row) ? document : visual;
    const float z = (raw[row] - st.centre) / st.spread;
    const float score = raw[row] < st.anchor ? z : std::max(z, raw[row] - st.anchor + 3.2f);
    if (score < 3.2f) continue;
    auto [it, fresh] =
        best.try_emplace(store.file_id(row), ScoredHit{store.file_id(row), store.id(row), score});
    if (!fresh && score > it->second.score) it->second = {store.file_id(row), store.id(row), score};
  }
  float top = 0;
  for (const auto& [file, hit] : best) top = std::max(top, hit.score);
  std::vector<ScoredHit> hits;
  for (const auto& [file, hit] : best) {
    if (hit.score >= std::max(0.5f * top, 3.2f)) hits.push_back(hit);
  }
  std::sort(hits.begin(), hits.end(), [](const ScoredHit& a, const ScoredHit& b) {
    return a.score != b.score ? a.score > b.score : a.file_id < b.file_id;
  });
  return hits;
}

TEST(RankingTest, LargeStoreRanksAsTheReferenceAndParallelScanEqualsSerial) {
  constexpr size_t kDim = 64;
  constexpr size_t kEntries = 40'000;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> query(kDim);
  for (float& v : query) v = noise(rng);
  std::vector<index::StoreEntry> entries;
  for (size_t i = 0; i < kEntries; ++i) {
    std::vector<float> v(kDim);
    // Some entries lean towards the query so that the thresholds keep a few files.
    const float lean = i % 97 == 0 ? 0.5f + 0.002f * static_cast<float>(i % 200) : 0.0f;
    for (size_t k = 0; k < kDim; ++k) v[k] = noise(rng) + lean * query[k] * 4.0f;
    entries.push_back({"image", index::store::quantize(v), static_cast<int64_t>(i),
                       static_cast<int64_t>(i / 3), i % 5 == 0});
  }
  index::EmbeddingStore store;
  store.append(std::move(entries));

  const std::vector<float> parallel = store.score_all(query);
  std::vector<float> serial(kEntries);
  index::store::QueryVector q = index::store::quantize_query(query);
  store.score_range(q, 0, kEntries, serial.data());
  EXPECT_EQ(parallel, serial);

  std::vector<ScoredHit> got = rank_text_vector(query, store, nullptr);
  std::vector<ScoredHit> want = reference_text_ranking(query, store);
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].file_id, want[i].file_id) << i;
    EXPECT_EQ(got[i].entry_id, want[i].entry_id) << i;
    EXPECT_EQ(got[i].score, want[i].score) << i;
  }
}

TEST(SortHitsTest, TotalOrderHighestFirstAndStable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<ScoredHit> hits{{1, 0, 0.0f}, {2, 0, inf},  {3, 0, -0.0f}, {4, 0, nan},
                              {5, 0, 1.0f}, {6, 0, 1.0f}, {7, 0, -inf},  {8, 0, 0.0f}};
  sort_hits_desc(hits);
  std::vector<int64_t> order;
  for (const ScoredHit& h : hits) order.push_back(h.file_id);
  EXPECT_EQ(order, (std::vector<int64_t>{4, 2, 5, 6, 1, 8, 3, 7}));
}

TEST(HitTablesTest, MergeReplacesScoreAndEntryAndLeavesSnippets) {
  HitTables tables;
  tables.scores[1] = 9.0f;
  tables.entries[1] = 100;
  tables.snippets[1] = "text";
  merge_vector_hits(tables, std::vector<ScoredHit>{{1, 7, 4.0f}, {2, 8, 3.5f}});
  EXPECT_EQ(tables.scores.at(1), 4.0f);
  EXPECT_EQ(tables.entries.at(1), 7);
  EXPECT_EQ(tables.snippets.at(1), "text");
  EXPECT_EQ(tables.entries.at(2), 8);
  EXPECT_FALSE(tables.snippets.contains(2));
}

}  // namespace
}  // namespace lumetra::search
