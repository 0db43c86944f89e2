#include "search/text_search.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/unicode_case.h"
#include "base/utf8.h"
#include "embed/image_embedding.h"
#include "embed/text_embedding.h"
#include "library/fts_rank.h"
#include "model/model_files.h"
#include "search/filters.h"
#include "search/hit_details.h"
#include "search/ranking.h"

namespace lumetra::search {

namespace {

using index::db::Database;
using index::db::Statement;

constexpr std::string_view kQueryPrefix = "task: search result | query: ";

// Matching rows FTS5 reads in order in about the time it takes to open a query anew.
constexpr size_t kRowsReadPerLookUp = 1024;

// From this many chunk vectors the ranking takes milliseconds and spreads over the scan pool
// anyway; it then runs beside the database steps on a thread of its own.
constexpr size_t kRankAlongsideFrom = size_t{1} << 16;

struct NamedPerson {
  int64_t id = 0;
  std::vector<std::string> words;
};

Result<std::vector<NamedPerson>> named_people(Database& conn) {
  Statement select = LM_TRY(conn.prepare(
      "SELECT id, name FROM people WHERE name IS NOT NULL AND hidden = 0 ORDER BY id"));
  std::vector<NamedPerson> people;
  while (LM_TRY(select.step())) {
    NamedPerson person{select.column_int64(0), query_words(select.column_text(1))};
    if (!person.words.empty()) people.push_back(std::move(person));
  }
  return people;
}

// Removes each person's name words from `words` where they first occur as a run; the ids of the
// people found, in the order found. Longer names are tried first, equal lengths by lower id.
std::vector<int64_t> take_names(std::vector<NamedPerson> people, std::vector<std::string>& words) {
  std::stable_sort(people.begin(), people.end(), [](const NamedPerson& a, const NamedPerson& b) {
    return a.words.size() > b.words.size();
  });
  std::vector<int64_t> found;
  for (const NamedPerson& person : people) {
    const auto at =
        std::search(words.begin(), words.end(), person.words.begin(), person.words.end());
    if (at == words.end()) continue;
    words.erase(at, at + static_cast<std::ptrdiff_t>(person.words.size()));
    found.push_back(person.id);
  }
  return found;
}

// The query's embedding, first 256 values at unit length; none when the semantic part is
// skipped (the variant not installed, or the model run failing).
Result<std::optional<std::vector<float>>> embed_query(const SearchContext& context,
                                                      std::string_view query) {
  runtime::ModelRuntime& runtime = *context.runtime;
  const std::optional<settings::ModelVariant> variant = LM_TRY(ready_variant(context));
  if (!variant) return std::optional<std::vector<float>>();
  runtime::ModelRuntime::EmbedderLock lock = runtime.lock_priority();
  // Loaded already, so this only reaches it; ModelMissing when it has gone in between.
  runtime::Embedder* embedder = LM_TRY(runtime.ensure_embedder(lock, context.data_root, *variant));
  const std::string text = std::string(kQueryPrefix) + std::string(query);
  auto rows = embed::embed_texts(*embedder, std::span<const std::string>(&text, 1));
  runtime.note_cpu_parts(*embedder);
  if (!rows || rows->empty()) return std::optional<std::vector<float>>();
  return std::optional(embed::first_normalized(rows->front(), embed::kStoredDimensions));
}

bool admitted(const std::optional<std::unordered_set<int64_t>>& allowed, int64_t file_id) {
  return !allowed || allowed->contains(file_id);
}

// The first kQueryTermsMax distinct words of `query` (as query_words has them), in query order;
// the words after them are never lowered.
std::vector<std::string> name_words(std::string_view query) {
  std::vector<std::string> words;
  for (std::string_view word : split_white_space(query)) {
    if (words.size() == kQueryTermsMax) break;
    std::string lower = to_lower_full(word);
    if (std::ranges::find(words, lower) == words.end()) words.push_back(std::move(lower));
  }
  return words;
}

}  // namespace

Result<std::optional<settings::ModelVariant>> ready_variant(const SearchContext& context) {
  runtime::ModelRuntime& runtime = *context.runtime;
  if (context.indexing_busy) {
    // Indexing holds a model already: use it rather than loading another.
    if (std::optional<runtime::LoadedStatus> loaded = runtime.status()) {
      return std::optional(loaded->variant);
    }
  }
  if (!model::download::variant_status(context.data_root, context.variant, runtime.files())
           .installed) {
    return std::optional<settings::ModelVariant>();
  }
  runtime::ModelRuntime::EmbedderLock lock = runtime.lock_priority();
  LM_TRY(runtime.ensure_embedder(lock, context.data_root, context.variant));
  return std::optional(context.variant);
}

std::vector<std::string> query_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : split_white_space(text)) words.push_back(to_lower_full(word));
  return words;
}

Result<std::vector<int64_t>> name_matches(Database& conn, const std::vector<std::string>& words,
                                          HitLimit limit) {
  std::vector<int64_t> ids;
  if (std::ranges::any_of(words,
                          [](const std::string& w) { return w.find('\0') != std::string::npos; })) {
    return ids;
  }
  // Every name LIKE matches holds the word's trigrams with their case folded, so the trigram
  // index gives a superset of the matches; LIKE then decides on those rows alone. Words of fewer
  // than three characters have no trigram and narrow nothing. The index gives its rows in id
  // order, so reading stops at the limit rather than after every name holding a common word.
  std::string phrases;
  for (const std::string& word : words) {
    if (count_characters(word) < kTrigramLength) continue;
    if (!phrases.empty()) phrases += ' ';
    phrases += '"';
    for (char c : word) {
      if (c == '"') phrases += '"';  // a quote inside an FTS5 string is doubled
      phrases += c;
    }
    phrases += '"';
  }
  std::string sql = phrases.empty() ? "SELECT id FROM files WHERE "
                                    : "SELECT files.id FROM file_names JOIN files ON files.id = "
                                      "file_names.rowid WHERE file_names MATCH ? AND ";
  for (size_t i = 0; i < words.size(); ++i) {
    sql += i == 0 ? "files.name LIKE ? ESCAPE '\\'" : " AND files.name LIKE ? ESCAPE '\\'";
  }
  // The limit applies before the allowed set, so filters can leave fewer name matches.
  sql += phrases.empty() ? " ORDER BY id LIMIT ?" : " ORDER BY file_names.rowid LIMIT ?";
  Statement select = LM_TRY(conn.prepare(sql));
  int param = 1;
  if (!phrases.empty()) LM_TRY(select.bind(param++, std::string_view(phrases)));
  for (const std::string& word : words) LM_TRY(select.bind(param++, like_pattern(word)));
  LM_TRY(select.bind(param, limit.count()));
  while (LM_TRY(select.step())) ids.push_back(select.column_int64(0));
  return ids;
}

std::string like_pattern(std::string_view word) {
  std::string pattern = "%";
  for (char c : word) {
    if (c == '\\') {
      pattern += "\\\\";
    } else {
      if (c == '%' || c == '_') pattern += '\\';
      pattern += c;
    }
  }
  pattern += '%';
  return pattern;
}

std::optional<std::string> fts_expression(std::string_view query) {
  std::vector<std::string_view> terms;
  size_t position = 0;
  for (bool quoted = false;; quoted = !quoted) {
    const size_t quote = query.find('"', position);
    const std::string_view piece = query.substr(
        position, quote == std::string_view::npos ? std::string_view::npos : quote - position);
    if (quoted) {
      terms.push_back(trim_white_space(piece));
    } else {
      for (std::string_view word : split_white_space(piece)) terms.push_back(word);
    }
    if (quote == std::string_view::npos) break;
    position = quote + 1;
  }
  std::vector<std::string_view> kept;
  for (std::string_view term : terms) {
    if (kept.size() == kQueryTermsMax) break;
    if (has_alphanumeric(term) && std::ranges::find(kept, term) == kept.end()) {
      kept.push_back(term);
    }
  }
  std::string expression;
  for (std::string_view term : kept) {
    if (!expression.empty()) expression += ' ';
    expression += '"';
    // FTS5 reads the expression up to its first NUL, which its tokenizer treats as a separator
    // anyway: a blank keeps the term's tokens and the closing quote.
    for (char c : term) expression += c == '\0' ? ' ' : c;
    expression += '"';
  }
  if (expression.empty()) return std::nullopt;
  return expression;
}

Result<std::vector<FtsMatch>> fts_matches(Database& conn, std::string_view query) {
  std::vector<FtsMatch> matches;
  const std::optional<std::string> expression = fts_expression(query);
  if (!expression) return matches;
  const index::db::RankedChunks ranked =
      LM_TRY(index::db::best_ranked_chunks(conn, *expression, kFtsRowsRead));
  std::unordered_set<int64_t> seen;
  for (const index::db::RankedChunk& chunk : ranked.best) {
    if (matches.size() == kFtsFilesKept) break;
    if (seen.insert(chunk.file_id).second) matches.push_back({{}, chunk.file_id, chunk.chunk_id});
  }
  if (matches.empty()) return matches;

  // Snippets only for the chunks kept: each reads and tokenizes its chunk's text. FTS5 finds a
  // given row of a query by opening the query anew, which costs about as much as reading a
  // thousand matching rows in order; so the rows are read in order between the first and the last
  // chunk kept, unless the query matches so many rows that looking each one up costs less.
  std::vector<int64_t> chunk_ids;
  chunk_ids.reserve(matches.size());
  for (const FtsMatch& match : matches) chunk_ids.push_back(match.chunk_id);
  const auto [first, last] = std::ranges::minmax(chunk_ids);
  const bool look_up_each = ranked.matched > kRowsReadPerLookUp * matches.size();
  Statement select = LM_TRY(conn.prepare(
      look_up_each ? "SELECT rowid, snippet(chunks_fts, 0, '', '', '…', 32) FROM chunks_fts "
                     "WHERE chunks_fts MATCH ?1 AND rowid IN (SELECT value FROM json_each(?4))"
                   // The unary plus keeps FTS5 from taking the list as rows to look up.
                   : "SELECT rowid, snippet(chunks_fts, 0, '', '', '…', 32) FROM chunks_fts "
                     "WHERE chunks_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3 "
                     "AND +rowid IN (SELECT value FROM json_each(?4))"));
  LM_TRY(select.bind(1, std::string_view(*expression)));
  if (!look_up_each) {
    LM_TRY(select.bind(2, first));
    LM_TRY(select.bind(3, last));
  }
  LM_TRY(select.bind(4, std::string_view(index::db::json_id_array(chunk_ids))));
  std::unordered_map<int64_t, std::string> snippets;
  while (LM_TRY(select.step())) {
    snippets.emplace(select.column_int64(0), std::string(select.column_text(1)));
  }
  for (FtsMatch& match : matches) {
    if (auto found = snippets.find(match.chunk_id); found != snippets.end()) {
      match.snippet = std::move(found->second);
    }
  }
  return matches;
}

Result<std::vector<SearchHit>> search_text(index::SearchIndex& index, const SearchContext& context,
                                           std::string_view query, bool match_people,
                                           const Filters& filters, HitLimit limit) {
  const std::string_view trimmed = trim_white_space(query);
  if (trimmed.empty()) return std::vector<SearchHit>();

  if (match_people) {
    std::vector<NamedPerson> people = LM_TRY(index.on_library(named_people));
    std::vector<std::string> words = query_words(trimmed);
    const std::vector<int64_t> found = take_names(std::move(people), words);
    if (!found.empty()) {
      Filters narrowed = filters;
      std::vector<int64_t> ids = filters.person_ids.value_or(std::vector<int64_t>());
      ids.insert(ids.end(), found.begin(), found.end());
      narrowed.person_ids = std::move(ids);
      narrowed.people_mode = PeopleMode::kAll;
      if (words.empty()) return search_person(index, found.front(), narrowed, limit);
      std::string rest;
      for (const std::string& word : words) rest += (rest.empty() ? "" : " ") + word;
      return search_text(index, context, rest, false, narrowed, limit);
    }
  }

  const std::optional<std::vector<float>> vector = LM_TRY(embed_query(context, trimmed));
  return search_text_by_vector(index, trimmed, vector, filters, limit);
}

Result<std::vector<SearchHit>> search_text_by_vector(
    index::SearchIndex& index, std::string_view query,
    const std::optional<std::vector<float>>& query_vector, const Filters& filters, HitLimit limit) {
  const std::optional<std::unordered_set<int64_t>> allowed =
      LM_TRY(index.on_library([&](Database& conn) { return allowed_files(conn, filters); }));
  const std::vector<std::string> words = name_words(query);

  // The vector ranking and the database steps take no lock in common, so over a large store the
  // ranking runs on a thread of its own meanwhile (over a small one it costs less than starting a
  // thread on a busy machine). Its hits are still merged first, as if the two ran one after the
  // other, so every score is summed in the same order. A failed step returns at once: the
  // future's destructor waits for the ranking, which reads the locals it refers to.
  const auto rank = [&] {
    return index.read_chunk_vectors([&](const index::EmbeddingStore& store) {
      return rank_text_vector(*query_vector, store, allowed ? &*allowed : nullptr);
    });
  };
  std::future<std::vector<ScoredHit>> ranking;
  if (query_vector) {
    const bool large = index.read_chunk_vectors(
        [](const index::EmbeddingStore& store) { return store.rows() >= kRankAlongsideFrom; });
    try {
      ranking = std::async(large ? std::launch::async : std::launch::deferred, rank);
    } catch (const std::system_error&) {
      // No thread to be had (the process's limit): the ranking runs after the database steps.
      ranking = std::async(std::launch::deferred, rank);
    }
  }
  const std::vector<FtsMatch> matches =
      LM_TRY(index.on_library([&](Database& conn) { return fts_matches(conn, query); }));
  std::vector<int64_t> named;
  if (!words.empty()) {
    named =
        LM_TRY(index.on_library([&](Database& conn) { return name_matches(conn, words, limit); }));
  }

  HitTables tables;
  if (ranking.valid()) merge_vector_hits(tables, ranking.get());
  const float count = static_cast<float>(std::max<size_t>(matches.size(), 1));
  for (size_t i = 0; i < matches.size(); ++i) {
    const FtsMatch& match = matches[i];
    if (!admitted(allowed, match.file_id)) continue;
    tables.scores[match.file_id] += 3.0f + (1.0f - static_cast<float>(i) / count);
    tables.entries[match.file_id] = match.chunk_id;
    tables.snippets[match.file_id] = match.snippet;
  }

  for (int64_t id : named) {
    if (admitted(allowed, id)) tables.scores[id] += kNameMatchScore;
  }

  std::vector<SearchHit> hits = LM_TRY(hit_details(std::move(tables), index, limit));
  if (filters.person_ids && !filters.person_ids->empty()) {
    return attach_moments(index, std::move(hits), *filters.person_ids);
  }
  return hits;
}

}  // namespace lumetra::search
