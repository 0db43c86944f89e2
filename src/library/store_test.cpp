/*
 * Checks the stored vector format, the in-memory store and the scan pool against results that are
 * known by hand or recomputed in a simpler way. Small literal vectors pin rounding, padding,
 * removal and reference picking; seeded random data compares the kernels and the pooled scan with
 * a plain integer sum or a serial scan. Where results must be exact the tests compare float bits,
 * and where quantising loses precision they use a tolerance. The random stores use the row number
 * as both chunk id and file id, so expectations can name rows directly. The last test starts its
 * own binary again as a child process.
 */
#include "library/store.h"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <unordered_set>

#include "base/subprocess.h"
#include "tests/support/affinity.h"

namespace lumetra::index {
namespace {

using store::QuantizedVector;

std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Read as unsigned, so that a byte such as 0x80 gives the digits 8 and 0; as a negative char it
  // would index outside kDigits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The values go in as given, without quantize(), so a test chooses the exact integers. With the
// default scale of 1.0 on both rows, a similarity is the plain integer dot product.
StoreEntry entry(int64_t id, int64_t file_id, std::vector<int8_t> values, float scale = 1.0f,
                 std::string kind = "image") {
  return StoreEntry{std::move(kind), QuantizedVector{scale, std::move(values)}, id, file_id, false};
}

TEST(VectorFormatTest, QuantisesAndEncodesByTheStoredRule) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in;
    float scale;
    std::vector<int8_t> values;
  } cases[] = {
      {{}, 1.0f, {}},
      {{0.0f, 0.0f, 0.0f}, 1.0f, {0, 0, 0}},
      {{-2.0f, 1.0f}, 2.0f / 127.0f, {-127, 64}},  // 63.5 rounds away from zero
      {{1.0f, -0.5f, nan}, 1.0f / 127.0f, {127, -64, 0}},
      {{127.0f, -126.5f, 0.5f}, 1.0f, {127, -127, 1}},
  };
  for (const Case& c : cases) {
    QuantizedVector q = store::quantize(c.in);
    // The scale may differ by a few units in the last place from the quotient written here, but
    // the values must match exactly, and so must the round trip below, which compares the scale
    // with ==.
    EXPECT_FLOAT_EQ(q.scale, c.scale);
    EXPECT_EQ(q.values, c.values);
    EXPECT_EQ(store::decode_vector(store::encode_vector(q)), q);
  }
  EXPECT_EQ(hex(store::encode_vector(store::quantize({}))), "0000803f");
  std::vector<float> zeros(256, 0.0f);
  std::string blob = store::encode_vector(store::quantize(zeros));
  // The length 4 is needed: the literal starts with a zero byte, where a string built from the
  // bare pointer would end.
  EXPECT_EQ(blob, std::string("\x00\x00\x80\x3f", 4) + std::string(256, '\0'));
}

TEST(VectorFormatTest, ShortBlobsDecodeAsAnEmptyVectorAndRawFloatsAreReencoded) {
  for (std::string blob : {std::string(), std::string("\x01"), std::string("\x01\x02\x03")}) {
    QuantizedVector v = store::decode_vector(blob);
    EXPECT_EQ(v.scale, 1.0f);
    EXPECT_TRUE(v.values.empty());
  }
  float raw[] = {-2.0f, 1.0f};
  // 11 bytes: two whole floats and three bytes of 0xee, which would change the result if they were
  // read as part of a third value.
  std::vector<uint8_t> bytes(sizeof raw + 3, 0xee);  // a trailing partial group is dropped
  std::memcpy(bytes.data(), raw, sizeof raw);
  EXPECT_EQ(store::reencode_raw_f32(bytes), store::quantize(raw));
  EXPECT_EQ(store::reencode_raw_f32({}), store::quantize({}));
}

TEST(VectorFormatTest, QueryFormUsesSixteenBits) {
  store::QueryVector q = store::quantize_query(std::vector<float>{0.5f, -1.0f, 0.0f});
  EXPECT_FLOAT_EQ(q.scale, 1.0f / 32767.0f);
  EXPECT_EQ(q.values, (std::vector<int16_t>{16384, -32767, 0}));  // 16383.5 rounds up
  EXPECT_EQ(store::quantize_query({}).scale, 1.0f);
}

// The int8 store against plain float dot products on random unit vectors.
TEST(EmbeddingStoreTest, ScoresMatchAFloatBruteForce) {
  // Below the 32768 rows from which score_all uses the pool, so this scan runs on the calling
  // thread.
  constexpr size_t kRows = 6000;
  constexpr size_t kDim = 256;
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  auto unit = [&] {
    std::vector<float> v(kDim);
    for (float& x : v) x = normal(rng);
    // At unit length the dot products stay within ±1, which lets one absolute tolerance serve all
    // rows.
    float norm = std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0f));
    for (float& x : v) x /= norm;
    return v;
  };
  std::vector<std::vector<float>> rows;
  EmbeddingStore store;
  std::vector<StoreEntry> entries;
  for (size_t i = 0; i < kRows; ++i) {
    rows.push_back(unit());
    entries.push_back(
        StoreEntry{"image", store::quantize(rows.back()), int64_t(i), int64_t(i), false});
  }
  store.append(std::move(entries));
  std::vector<float> query = unit();

  std::vector<float> exact(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    exact[i] = std::inner_product(query.begin(), query.end(), rows[i].begin(), 0.0f);
  }
  std::vector<float> scores = store.score_all(query);
  ASSERT_EQ(scores.size(), kRows);
  constexpr float kTolerance = 0.005f;
  for (size_t i = 0; i < kRows; ++i) ASSERT_NEAR(scores[i], exact[i], kTolerance) << i;

  // Top 10: every row the store ranks there is within the tolerance of the true top 10.
  auto top = [](const std::vector<float>& s) {
    // Only the first ten places are sorted, best first, so back() of the result is the tenth best
    // row.
    std::vector<size_t> order(s.size());
    std::iota(order.begin(), order.end(), 0);
    std::partial_sort(order.begin(), order.begin() + 10, order.end(),
                      [&](size_t a, size_t b) { return s[a] > s[b]; });
    order.resize(10);
    return order;
  };
  float tenth_exact = exact[top(exact).back()];
  // Twice the tolerance, because both sides can be off by it: at least ten rows score no lower
  // than tenth_exact - 0.005, so a row ranked among them has an exact score of at least
  // tenth_exact - 0.01.
  for (size_t row : top(scores)) EXPECT_GE(exact[row], tenth_exact - 2 * kTolerance);

  // Pairwise similarity uses the same exact integer sums.
  float sim = store.similarity(3, 5);
  float sim_exact = std::inner_product(rows[3].begin(), rows[3].end(), rows[5].begin(), 0.0f);
  // Wider than kTolerance, since here both vectors carry the 8-bit rounding, while a query has 16
  // bits.
  EXPECT_NEAR(sim, sim_exact, 0.01f);
}

TEST(EmbeddingStoreTest, EveryRowKeepsDimValuesWhateverItsLength) {
  EmbeddingStore store;
  store.append({entry(1, 10, {}), entry(2, 11, {})});  // before the dimension is known
  EXPECT_EQ(store.dim(), 0u);
  // {1, 2, 3} fixes the dimension at 3 and turns the two earlier rows into zeros. After that {4}
  // is padded and {5, 6, 7, 8} loses its 8.
  store.append({entry(3, 12, {1, 2, 3}, 0.5f), entry(4, 13, {}), entry(5, 14, {4}),
                entry(6, 15, {5, 6, 7, 8})});
  ASSERT_EQ(store.dim(), 3u);
  ASSERT_EQ(store.rows(), 6u);
  const std::vector<std::vector<int8_t>> want = {{0, 0, 0}, {0, 0, 0}, {1, 2, 3},
                                                 {0, 0, 0}, {4, 0, 0}, {5, 6, 7}};
  for (size_t row = 0; row < want.size(); ++row) {
    auto got = store.row_values(row);
    EXPECT_EQ(std::vector<int8_t>(got.begin(), got.end()), want[row]) << row;
  }
  EXPECT_EQ(store.similarity(2, 0), 0.0f);
  EXPECT_EQ(store.similarity(2, 3), 0.0f);
  EXPECT_FLOAT_EQ(store.similarity(2, 5), (5 + 12 + 21) * 0.5f);
  EXPECT_EQ(store.vector_of(2), (std::vector<float>{0.5f, 1.0f, 1.5f}));
  EXPECT_EQ(store.vector_of(4), (std::vector<float>{4.0f, 0.0f, 0.0f}));

  std::vector<float> scores = store.score_all(std::vector<float>{1.0f, 0.0f});  // short query
  EXPECT_EQ(scores[0], 0.0f);
  EXPECT_NEAR(scores[2], 0.5f, 1e-4f);
  // A value past dim() neither scores nor sets the query's scale.
  scores = store.score_all(std::vector<float>{1.0f, 0.0f, 0.0f, 1e6f});
  // Had 1e6 set the scale, one step would be about 30.5, the leading 1.0 would round to 0 and this
  // row would score 0.
  EXPECT_NEAR(scores[2], 0.5f, 1e-4f);
}

// A store of random rows over the whole int8 range; every seventh file is removed (too few to
// compact).
EmbeddingStore random_store(size_t rows, size_t dim, std::mt19937& rng) {
  // Includes -128, which quantize() never produces, so the kernels are also tried at the edge of
  // the type.
  std::uniform_int_distribution<int> value(-128, 127);
  std::uniform_real_distribution<float> scale(1e-4f, 0.1f);
  std::vector<StoreEntry> entries;
  for (size_t i = 0; i < rows; ++i) {
    std::vector<int8_t> v(dim);
    for (int8_t& x : v) x = static_cast<int8_t>(value(rng));
    entries.push_back(entry(int64_t(i), int64_t(i), std::move(v), scale(rng)));
  }
  EmbeddingStore store;
  store.append(std::move(entries));
  std::unordered_set<int64_t> removed;
  // Rows 3, 10, 17 and so on. The share must stay at or below a quarter: compaction would renumber
  // the rows, and row i would no longer be file i. With 5 rows it is one in five; a store of 3
  // rows loses none.
  for (size_t i = 3; i < rows; i += 7) removed.insert(int64_t(i));
  store.remove_files(removed);
  return store;
}

store::QueryVector random_query(size_t dim, std::mt19937& rng) {
  // Symmetric like the output of quantize_query, so -32768 is left out.
  std::uniform_int_distribution<int> value(-32767, 32767);
  store::QueryVector q{std::uniform_real_distribution<float>(1e-6f, 1e-3f)(rng), {}};
  for (size_t k = 0; k < dim; ++k) q.values.push_back(static_cast<int16_t>(value(rng)));
  return q;
}

// The score by its definition: an exact integer sum, then two float products in order.
float reference_score(const EmbeddingStore& store, const store::QueryVector& q, size_t row) {
  if (!store.live(row)) return store::kRemovedScore;
  // 64 bits keep the sum exact without relying on the dimension. At 512 values it can reach 512 ×
  // 128 × 32767 = 2,147,418,112, just under the 32-bit limit of 2,147,483,647.
  int64_t sum = 0;
  auto v = store.row_values(row);
  for (size_t k = 0; k < v.size() && k < q.values.size(); ++k) sum += int64_t{v[k]} * q.values[k];
  // The order of the products matters: each one rounds, so multiplying the two scales first could
  // change the last bit and fail the bitwise comparisons.
  return (store.scale(row) * static_cast<float>(sum)) * q.scale;
}

TEST(EmbeddingStoreTest, EveryKernelGivesTheReferenceBits) {
  // The dimensions lie on and around multiples of 16, so that both full blocks and leftovers are
  // summed. A begin above 0 checks that out is filled from index 0: for {11, 48, 3}, out[0]
  // belongs to row 3, which is removed.
  struct Case {
    size_t rows, dim, begin;
  } cases[] = {{1, 1, 0},   {3, 7, 1},   {5, 15, 0},   {6, 16, 2},   {9, 31, 0},
               {13, 33, 4}, {11, 48, 3}, {17, 100, 0}, {23, 256, 5}, {10, 512, 1}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    EmbeddingStore store = random_store(c.rows, c.dim, rng);
    store::QueryVector q = random_query(c.dim, rng);
    for (store::ScanKernel kernel : store::supported_scan_kernels()) {
      std::vector<float> out(c.rows - c.begin);
      store.score_range(q, c.begin, c.rows, out.data(), kernel);
      for (size_t row = c.begin; row < c.rows; ++row) {
        // Compared as bits because == would let +0 and -0 pass as equal.
        ASSERT_EQ(std::bit_cast<uint32_t>(out[row - c.begin]),
                  std::bit_cast<uint32_t>(reference_score(store, q, row)))
            << "kernel " << int(kernel) << ", dim " << c.dim << ", row " << row;
      }
    }
  }
}

TEST(EmbeddingStoreTest, FourDotProductsAtOnceAreThePairwiseOnes) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> value(-128, 127);
  for (size_t n : {0, 1, 15, 16, 17, 48, 128, 131, 512}) {
    std::vector<int8_t> a(n);
    std::vector<std::vector<int8_t>> b(4, std::vector<int8_t>(n));
    for (int8_t& x : a) x = static_cast<int8_t>(value(rng));
    for (auto& row : b) {
      for (int8_t& x : row) x = static_cast<int8_t>(value(rng));
    }
    if (n > 0) {
      a[0] = -128;  // the largest product, -128 × -128, on every row
      for (auto& row : b) row[0] = -128;
    }
    const int8_t* rows[4] = {b[0].data(), b[1].data(), b[2].data(), b[3].data()};
    for (store::ScanKernel kernel : store::supported_scan_kernels()) {
      // Filled with -1 so that a kernel that writes nothing for n = 0, or adds to what is there,
      // fails the comparison.
      int32_t out[4] = {-1, -1, -1, -1};
      store::dot_int8_x4(a.data(), rows, n, out, kernel);
      for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(out[r], store::dot_int8(a.data(), rows[r], n))
            << "kernel " << int(kernel) << ", n " << n << ", row " << r;
      }
    }
  }
}

TEST(EmbeddingStoreTest, PoolScanEqualsTheSerialScanAndReusesTheBuffer) {
  // Above the 32768 row threshold; slices of 8192 rows give four full ones and a last one of 7232,
  // so a short slice is covered too.
  constexpr size_t kRows = 40'000;  // scored on the pool
  constexpr size_t kDim = 64;
  std::mt19937 rng(5);
  EmbeddingStore store = random_store(kRows, kDim, rng);
  std::vector<float> query(kDim);
  for (float& x : query) x = std::normal_distribution<float>()(rng);

  std::vector<float> serial(kRows);
  store.score_range(store::quantize_query(query), 0, kRows, serial.data(),
                    store::ScanKernel::kBaseline);
  // Shrinking a vector keeps its old elements, so a row the scan skipped would still hold 7.0 and
  // differ from the serial result.
  std::vector<float> scores(kRows + 100, 7.0f);  // a buffer left from a larger store
  store.score_all(query, scores);
  ASSERT_EQ(scores.size(), kRows);
  for (size_t row = 0; row < kRows; ++row) {
    ASSERT_EQ(std::bit_cast<uint32_t>(scores[row]), std::bit_cast<uint32_t>(serial[row])) << row;
  }
  EXPECT_EQ(scores[3], store::kRemovedScore);
}

TEST(EmbeddingStoreTest, KindCodesAndTextFlags) {
  EmbeddingStore store;
  // The kind text is matched with its case, so "Video" gets code 0, as "image" does.
  store.append({entry(1, 1, {1}, 1, "image"), entry(2, 1, {1}, 1, "document"),
                entry(3, 1, {1}, 1, "video"), entry(4, 1, {1}, 1, "Video")});
  EXPECT_EQ(store.kind(0), 0);
  EXPECT_EQ(store.kind(1), 1);
  EXPECT_EQ(store.kind(2), 2);
  EXPECT_EQ(store.kind(3), 0);
}

TEST(EmbeddingStoreTest, CompactsOnlyWhenMoreThanAQuarterIsRemoved) {
  EmbeddingStore store;
  std::vector<StoreEntry> entries;
  // Id and first value both encode i, which shows after compaction whether the columns moved
  // together. The second value, 1, gives row 0 a score above zero.
  for (int64_t i = 0; i < 8; ++i) entries.push_back(entry(100 + i, i, {int8_t(i), 1}));
  store.append(std::move(entries));

  // Two of eight rows match, which is not more than a quarter, so the rows stay in place. File 99
  // has no rows, and -1 is the mark of removed rows, not a file.
  store.remove_files({1, 3, -1, 99});  // exactly a quarter
  EXPECT_EQ(store.rows(), 8u);
  EXPECT_EQ(store.removed(), 2u);
  std::vector<float> scores = store.score_all(std::vector<float>{1.0f, 1.0f});
  EXPECT_EQ(scores[1], store::kRemovedScore);
  EXPECT_EQ(scores[3], store::kRemovedScore);
  EXPECT_GT(scores[0], 0.0f);
  EXPECT_FALSE(store.index_by_id().contains(101));
  store.remove_files({1});  // already removed: counted once
  EXPECT_EQ(store.removed(), 2u);

  // Three of eight is more than a quarter, so the store compacts: the survivors keep their order
  // but get new row numbers, and any row number held from before is stale.
  store.remove_files({6});
  ASSERT_EQ(store.rows(), 5u);
  EXPECT_EQ(store.removed(), 0u);
  std::vector<int64_t> ids;
  for (size_t row = 0; row < store.rows(); ++row) {
    ids.push_back(store.id(row));
    EXPECT_EQ(store.row_values(row)[0], store.id(row) - 100);  // values moved with their row
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{100, 102, 104, 105, 107}));
}

TEST(EmbeddingStoreTest, ReplaceFilesAndIdLookup) {
  EmbeddingStore store;
  store.append({entry(1, 10, {1}), entry(2, 10, {2}), entry(3, 20, {3})});
  std::vector<int64_t> files = {10};
  // Removing file 10 takes two of three rows, so the store compacts to the row of file 20 before
  // the new entry is appended as row 1.
  store.replace_files(files, {entry(3, 10, {4})});
  auto map = store.index_by_id();
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(store.rows(), 2u);  // the two removed rows were compacted away
  EXPECT_EQ(map.at(3), 1u);     // two live rows with id 3: the later one wins
}

TEST(EmbeddingStoreTest, PicksDistinctReferencesInKeyOrder) {
  EmbeddingStore distinct;
  std::vector<StoreEntry> basis;
  for (int i = 0; i < 20; ++i) {
    std::vector<int8_t> v(20, 0);
    // Each row has its own axis, so two different rows have similarity 0 and none is rejected as
    // too alike; only the keys and the limit of 12 decide.
    v[i] = 127;
    basis.push_back(entry(i, i, v, 1.0f / 127));
  }
  distinct.append(std::move(basis));
  std::vector<std::pair<size_t, float>> candidates;
  // The keys repeat 0 to 4, four rows each. Keys 4, 3 and 2 fill the 12 places, lower rows first
  // within a key, and keys 1 and 0 are left out.
  for (size_t i = 0; i < 20; ++i) candidates.emplace_back(i, float(i % 5));
  std::vector<size_t> picked = distinct.pick_references(candidates);
  EXPECT_EQ(picked, (std::vector<size_t>{4, 9, 14, 19, 3, 8, 13, 18, 2, 7, 12, 17}));

  EmbeddingStore alike;
  alike.append({entry(0, 0, {127, 0}, 1.0f / 127), entry(1, 1, {127, 10}, 1.0f / 127),
                entry(2, 2, {120, 5}, 1.0f / 127)});
  std::vector<std::pair<size_t, float>> near = {{0, 0.1f}, {1, 0.9f}, {2, -0.0f}};
  // Row 1 has the highest key and is taken first. Its similarity is 1.0 to row 0 and (127 × 120 +
  // 10 × 5) / 127² ≈ 0.95 to row 2, both above 0.85, so neither is added.
  EXPECT_EQ(alike.pick_references(near), (std::vector<size_t>{1}));
  EXPECT_TRUE(alike.pick_references({}).empty());
}

// A process kept to two processors (taskset, a container) gets a scan pool of two threads, and
// oneTBB, which warns on standard error when an arena asks for more workers than the process can
// have, stays quiet: the child runs the default arena first, as a duplicate scan does, then the
// scan pool.
TEST(ScanArenaTest, IsSizedByTheProcessorsTheProcessMayUse) {
  // The test plays two parts: with the variable set it is the child and does the checks; without
  // it, it is the parent that starts the child.
  if (std::getenv("LUMETRA_ON_TWO_PROCESSORS") != nullptr) {
    std::atomic<int> runs{0};
    tbb::parallel_for(0, 64, [&](int) { ++runs; });
    store::scan_arena().execute([&] { tbb::parallel_for(0, 64, [&](int) { ++runs; }); });
    EXPECT_EQ(runs.load(), 128);
    EXPECT_EQ(store::scan_arena().max_concurrency(), 2);
    return;
  }
  // Resolved here, because in the child the same link would name /usr/bin/env.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  Result<CapturedRun> run;
  const unsigned kept = test::run_on_processors(2, [&] {
    // env sets the variable for the child alone, so this process keeps its own environment and
    // does not take the child's branch.
    run = run_captured("/usr/bin/env",
                       {"LUMETRA_ON_TWO_PROCESSORS=1", self, "--gtest_filter=ScanArenaTest.*"});
  });
  // Comes first because the child's expected two threads mean something only if two processors
  // were really kept.
  ASSERT_EQ(kept, 2u);
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->status.success()) << run->out.bytes;
  EXPECT_EQ(run->err.bytes, "");
}

}  // namespace
}  // namespace lumetra::index
