// The text search after the embedding, against its two raw parts in the same run: the same FTS5
// MATCH expression run through SQLite alone and the chunk store's scan alone. Then the search's
// own full-text step (fts_matches) against that plain FTS5 query, and a check that both give the
// same matches, as the file-name index and the scan of every name do. Libraries of
// 10,000, 100,000 and 1,000,000 chunks (ten per file) are written straight by SQL once and kept
// in the bench cache folder: text from a Zipf vocabulary of 50,000 words, 256-value int8 vectors,
// file names from the same words. The embedding is replaced by a fixed unit query vector.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/unit_vector.h"
#include "library/db.h"
#include "library/search_index.h"
#include "library/store.h"
#include "search/text_search.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using lumetra::index::SearchIndex;
using lumetra::index::db::Database;
using lumetra::index::db::Statement;

// The cached library folders are named after the chunk count alone, so a library written before a
// change to these values or to the text below is reused until its folder is deleted.
constexpr size_t kVocabulary = 50'000;
constexpr size_t kWordsPerChunk = 20;
constexpr size_t kChunksPerFile = 10;
// Stored vectors and the query vector both take their length from here, so the scan compares
// vectors of equal length.
constexpr size_t kDimensions = 256;
// Rows come best first, and one file can fill several of them. With ten chunks per file, 800 rows
// cover at least 80 different files, which plain_matches then reduces to one row each.
constexpr const char* kFtsSql =
    "SELECT chunks.file_id, chunks.id, snippet(chunks_fts, 0, '', '', '…', 32)\n     FROM "
    "chunks_fts JOIN chunks ON chunks.id = chunks_fts.rowid\n     WHERE chunks_fts MATCH ?1 "
    "ORDER BY rank LIMIT 800";

// The first variable that is set wins. LUMETRA_BENCH_CACHE is used as the folder itself, while the
// other choices get a lumetra-bench folder inside them. With none of the three set the result is
// /tmp/.cache/lumetra-bench.
fs::path cache_dir() {
  if (const char* dir = std::getenv("LUMETRA_BENCH_CACHE")) return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME")) return fs::path(xdg) / "lumetra-bench";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".cache" / "lumetra-bench";
}

// Word `rank` (0 the most common): consonant-vowel syllables spelling the rank, so every word is
// distinct and pronounceable.
std::string word(size_t rank) {
  static const char* kSyllables[] = {"ka", "lo", "mi", "nu", "pe", "ra", "si", "to",
                                     "vu", "ze", "ba", "do", "fi", "gu", "he", "ja"};
  std::string out;
  // Adding 16 gives even the smallest rank two base-16 digits, hence two syllables. The digits are
  // spelled lowest first: rank 0 becomes 16, digits 0 and 1, "kalo"; rank 480 becomes 496, digits
  // 0, 15 and 1, "kajalo".
  size_t n = rank + 16;
  while (n > 0) {
    out += kSyllables[n % 16];
    n /= 16;
  }
  return out;
}

// Zipf (s = 1) ranks by inverse transform over the cumulative weights.
class Zipf {
 public:
  // Each entry holds the sum of the weights 1, 1/2, 1/3 and so on up to its own rank. The sums are
  // left unnormalised, because the draw is scaled to the last one instead.
  Zipf() : cumulative_(kVocabulary) {
    double sum = 0;
    for (size_t i = 0; i < kVocabulary; ++i)
      cumulative_[i] = sum += 1.0 / static_cast<double>(i + 1);
  }
  size_t operator()(std::mt19937_64& rng) const {
    const double u = std::uniform_real_distribution<double>(0, cumulative_.back())(rng);
    // Picks the first rank whose running sum reaches u, so a rank is drawn in proportion to its
    // weight. The sums start 1, 1.5, 1.83, so u = 1.2 gives rank 1. As u does not exceed the last
    // sum, the result stays below kVocabulary.
    return static_cast<size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) -
                               cumulative_.begin());
  }

 private:
  std::vector<double> cumulative_;
};

std::vector<float> unit_vector(std::mt19937_64& rng) {
  return lumetra::bench::unit_vector(rng, kDimensions);
}

// Ends the whole program on an error, so code after a call can rely on the step having succeeded.
// The message after the colon is blank when the error has no source text.
void check(const lumetra::Result<void>& done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s: %s\n", what, done.error().source().value_or("").c_str());
    std::exit(1);
  }
}

// The library of `chunks` chunks under ROOT/index, written once.
fs::path library(size_t chunks) {
  const fs::path root = cache_dir() / ("search-library-" + std::to_string(chunks));
  // The marker is created last, so a folder without it is left from an interrupted or failed write
  // and is removed and written again from the start.
  if (fs::exists(root / "complete")) return root;
  fs::remove_all(root);
  std::printf("writing the library of %zu chunks in %s\n", chunks, root.c_str());
  std::fflush(stdout);
  auto opened = SearchIndex::open(root, lumetra::settings::Settings{});
  if (!opened) std::exit(1);
  // Seeding with the chunk count gives each size its own content, and the same content when it is
  // written again by the same program.
  std::mt19937_64 rng(chunks);
  const Zipf zipf;
  check((*opened)->on_library([&](Database& conn) -> lumetra::Result<void> {
    // One transaction spans all the inserts, since SQLite would otherwise commit each of them
    // separately, which is far slower for up to a million chunks.
    LM_TRY(conn.exec("BEGIN"));
    // The file number is bound once as ?1 and serves as both the id and the modified time.
    Statement file = LM_TRY(conn.prepare(
        "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, model, "
        "detail) VALUES (?1, 'bench', ?2, ?3, 'document', 1000, ?1, 1, 'compact', 'standard')"));
    Statement chunk = LM_TRY(conn.prepare(
        "INSERT INTO chunks (file_id, page, text, embedding) VALUES (?1, ?2, ?3, ?4)"));
    for (size_t f = 1; f <= chunks / kChunksPerFile; ++f) {
      const std::string name = word(zipf(rng)) + " " + word(zipf(rng)) + ".pdf";
      LM_TRY(file.bind(1, static_cast<int64_t>(f)));
      // Two files can draw the same name, so the file number in the path keeps the paths distinct.
      LM_TRY(file.bind(2, "/bench/" + std::to_string(f) + "/" + name));
      LM_TRY(file.bind(3, name));
      LM_TRY(file.run());
      for (size_t c = 0; c < kChunksPerFile; ++c) {
        std::string text;
        for (size_t w = 0; w < kWordsPerChunk; ++w) {
          if (w > 0) text += ' ';
          text += word(zipf(rng));
        }
        const std::string blob =
            lumetra::index::store::encode_vector(lumetra::index::store::quantize(unit_vector(rng)));
        LM_TRY(chunk.bind(1, static_cast<int64_t>(f)));
        LM_TRY(chunk.bind(2, static_cast<int64_t>(c + 1)));
        LM_TRY(chunk.bind(3, text));
        LM_TRY(chunk.bind_blob(4, std::string_view(blob)));
        LM_TRY(chunk.run());
      }
    }
    return conn.exec("COMMIT");
  }),
        "writing the library");
  // Lets go of the index before the marker declares the library complete; main then opens it
  // afresh.
  opened->reset();
  // If the marker can't be created, this run still uses the library and the next one rebuilds it.
  std::FILE* done = std::fopen((root / "complete").c_str(), "w");
  if (done) std::fclose(done);
  return root;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The full-text matches as the plain query gives them: the first chunk of each of the first
// kFtsFilesKept files among its rows.
std::vector<lumetra::search::FtsMatch> plain_matches(Database& conn,
                                                     const std::string& expression) {
  std::vector<lumetra::search::FtsMatch> matches;
  if (expression.empty()) return matches;
  check(
      [&]() -> lumetra::Result<void> {
        Statement select = LM_TRY(conn.prepare(kFtsSql));
        LM_TRY(select.bind(1, expression));
        std::vector<int64_t> seen;
        while (matches.size() < lumetra::search::kFtsFilesKept && LM_TRY(select.step())) {
          const int64_t file_id = select.column_int64(0);
          // Rows arrive best first, so the first row seen for a file is its best chunk and later
          // ones are skipped. Rows for files 5, 5, 9 give two matches, with the first chunk of 5
          // kept.
          if (std::find(seen.begin(), seen.end(), file_id) != seen.end()) continue;
          seen.push_back(file_id);
          matches.push_back({std::string(select.column_text(2)), file_id, select.column_int64(1)});
        }
        return {};
      }(),
      "plain full-text query");
  return matches;
}

// The file names holding every word, read from every row as the search did before its index.
std::vector<int64_t> scanned_names(Database& conn, const std::vector<std::string>& words,
                                   lumetra::search::HitLimit limit) {
  // Needs at least one word, as the WHERE clause has no condition otherwise. Two words give two
  // LIKE conditions joined by AND, with parameters 1 and 2 for the patterns and 3 for the limit.
  std::vector<int64_t> ids;
  check(
      [&]() -> lumetra::Result<void> {
        std::string sql = "SELECT id FROM files WHERE ";
        for (size_t i = 0; i < words.size(); ++i) {
          sql += i == 0 ? "name LIKE ? ESCAPE '\\'" : " AND name LIKE ? ESCAPE '\\'";
        }
        Statement select = LM_TRY(conn.prepare(sql + " LIMIT ?"));
        int param = 1;
        for (const std::string& w : words) {
          LM_TRY(select.bind(param++, lumetra::search::like_pattern(w)));
        }
        LM_TRY(select.bind(param, limit.count()));
        while (LM_TRY(select.step())) ids.push_back(select.column_int64(0));
        return {};
      }(),
      "file-name scan");
  return ids;
}

// Exits unless the search's own steps give what the plain queries give for `query`.
void check_same_results(SearchIndex& index, const std::string& query,
                        lumetra::search::HitLimit limit) {
  const std::string expression = lumetra::search::fts_expression(query).value_or("");
  const std::vector<std::string> words = lumetra::search::query_words(query);
  bool same = false;
  check(index.on_library([&](Database& conn) -> lumetra::Result<void> {
    const auto ours = LM_TRY(lumetra::search::fts_matches(conn, query));
    const auto names = LM_TRY(lumetra::search::name_matches(conn, words, limit));
    // The comparison covers the order of the matches as well as their content. Both sides run on
    // the same connection within one on_library call.
    same = ours == plain_matches(conn, expression) && names == scanned_names(conn, words, limit);
    return {};
  }),
        "comparing the results");
  if (!same) {
    std::fprintf(stderr, "the search's matches differ from the plain queries' for \"%s\"\n",
                 query.c_str());
    std::exit(1);
  }
}

// Takes an actual sample, without interpolating. The default 10 rounds of 12 queries give 120
// values: p50 is index 60 after sorting and p99 is index 118, the second largest. The list must
// not be empty, which main ensures by counting at least one round.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
  return values[at];
}

}  // namespace

int main(int argc, char** argv) {
  // An argument that is not a number reads as 0 and is raised to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  // One to three words: common (ranks below 10), medium (about 500) and rare (above 10,000).
  const std::vector<std::vector<size_t>> query_ranks = {{0},
                                                        {3},
                                                        {1, 5},
                                                        {2, 4, 8},
                                                        {480},
                                                        {510, 700},
                                                        {450, 600, 900},
                                                        {12000},
                                                        {20000, 30000},
                                                        {15000, 25000, 40000},
                                                        {7, 650},
                                                        {4, 18000}};
  std::vector<std::string> queries;
  for (const auto& ranks : query_ranks) {
    std::string q;
    for (size_t r : ranks) {
      if (!q.empty()) q += ' ';
      q += word(r);
    }
    queries.push_back(q);
  }
  std::mt19937_64 rng(7);
  // A fixed seed gives one vector shared by all queries and library sizes, so only the words
  // differ between queries.
  const std::optional<std::vector<float>> query_vector = unit_vector(rng);
  const auto limit = lumetra::search::HitLimit::from_argument(std::nullopt);

  std::printf("%-8s %10s %10s %10s %10s %6s | %10s %10s %10s %10s %6s %6s\n", "chunks",
              "search p50", "search p99", "raw p50", "raw p99", "ratio", "fts p50", "fts p99",
              "plain p50", "plain p99", "p50 ×", "p99 ×");
  for (size_t chunks : {size_t{10'000}, size_t{100'000}, size_t{1'000'000}}) {
    const fs::path root = library(chunks);
    auto opened = SearchIndex::open(root, lumetra::settings::Settings{});
    if (!opened) return 1;
    SearchIndex& index = **opened;
    std::vector<double> whole, raw, ours, plain;
    // Runs before any timing, so a library whose results differ ends the program without printing
    // its row.
    for (const std::string& q : queries) check_same_results(index, q, limit);
    // Counts from 0 up to and including `rounds`: the extra first pass is run in full but its
    // times are dropped.
    for (int round = 0; round <= rounds; ++round) {
      for (const std::string& q : queries) {
        auto start = std::chrono::steady_clock::now();
        auto hits = lumetra::search::search_text_by_vector(index, q, query_vector, {}, limit);
        const double search_s = seconds_since(start);
        if (!hits) return 1;

        // Built before the clock starts, so the plain query's time leaves it out, whereas
        // fts_matches below takes the query text itself.
        const std::string expression = lumetra::search::fts_expression(q).value_or("");
        start = std::chrono::steady_clock::now();
        check(index.on_library([&](Database& conn) -> lumetra::Result<void> {
          Statement select = LM_TRY(conn.prepare(kFtsSql));
          LM_TRY(select.bind(1, expression));
          while (LM_TRY(select.step())) benchmark::DoNotOptimize(select.column_text(2).data());
          return {};
        }),
              "full-text query");
        const double fts_s = seconds_since(start);
        start = std::chrono::steady_clock::now();
        index.read_chunk_vectors([&](const lumetra::index::EmbeddingStore& store) {
          return store.score_all(*query_vector).size();
        });
        const double scan_s = seconds_since(start);
        start = std::chrono::steady_clock::now();
        check(index.on_library([&](Database& conn) -> lumetra::Result<void> {
          benchmark::DoNotOptimize(LM_TRY(lumetra::search::fts_matches(conn, q)).size());
          return {};
        }),
              "the search's full-text step");
        const double ours_s = seconds_since(start);
        if (round == 0) continue;  // warm-up
        whole.push_back(search_s);
        // The two parts are added for each query before sorting, so the raw percentiles are those
        // of the sums, not sums of separate percentiles.
        raw.push_back(fts_s + scan_s);
        ours.push_back(ours_s);
        plain.push_back(fts_s);
      }
    }
    // The ratios divide one percentile by another rather than averaging per-query ratios. They put
    // the search's own time on top, so a value below 1 means the search was faster than the plain
    // parts.
    std::printf(
        "%-8zu %8.2fms %8.2fms %8.2fms %8.2fms %6.2f | %8.2fms %8.2fms %8.2fms %8.2fms %6.2f "
        "%6.2f\n",
        chunks, 1e3 * percentile(whole, 0.5), 1e3 * percentile(whole, 0.99),
        1e3 * percentile(raw, 0.5), 1e3 * percentile(raw, 0.99),
        percentile(whole, 0.5) / percentile(raw, 0.5), 1e3 * percentile(ours, 0.5),
        1e3 * percentile(ours, 0.99), 1e3 * percentile(plain, 0.5), 1e3 * percentile(plain, 0.99),
        percentile(ours, 0.5) / percentile(plain, 0.5),
        percentile(ours, 0.99) / percentile(plain, 0.99));
    // Shows each row as soon as its library is done, even when the output goes to a pipe or file.
    std::fflush(stdout);
  }
  return 0;
}
