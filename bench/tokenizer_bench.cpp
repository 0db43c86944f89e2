// Tokenizer throughput on 10,000 generated English sentences, with a vocabulary of Gemma's size
// (262,144 entries) and about half a million merges, so the tables are as large as the real ones.
#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tokenizer/tokenizer.h"

namespace {

using lumetra::tokenizer::Tokenizer;
using nlohmann::json;

// Position matters here: make_tokenizer_json shortens the words at index 4, 9, 14 and so on, and
// inserting a word moves that choice. Entries must start with a lower-case ASCII letter, because
// make_sentences capitalises by arithmetic on the first byte.
const char* const kWords[] = {
    "the",
    "of",
    "and",
    "to",
    "in",
    "is",
    "was",
    "that",
    "for",
    "on",
    "with",
    "as",
    "at",
    "by",
    "from",
    "this",
    "be",
    "are",
    "or",
    "his",
    "her",
    "not",
    "but",
    "have",
    "they",
    "you",
    "we",
    "one",
    "all",
    "new",
    "more",
    "when",
    "there",
    "which",
    "their",
    "time",
    "people",
    "year",
    "photo",
    "picture",
    "family",
    "holiday",
    "beach",
    "mountain",
    "river",
    "city",
    "street",
    "morning",
    "evening",
    "summer",
    "winter",
    "friends",
    "birthday",
    "party",
    "wedding",
    "dinner",
    "garden",
    "kitchen",
    "window",
    "children",
    "playing",
    "walking",
    "running",
    "sunset",
    "snow",
    "document",
    "invoice",
    "receipt",
    "contract",
    "meeting",
    "project",
    "budget",
    "report",
    "quarterly",
    "results",
    "customer",
    "service",
    "payment",
    "account",
    "address",
    "number",
    "beautiful",
    "wonderful",
    "important",
    "different",
    "following",
    "available",
    "information",
    "development",
    "government",
    "international",
    "understanding",
    "photograph",
    "celebration",
    "restaurant",
    "university",
    "hospital",
    "neighbourhood",
    "apartment",
    "vacation",
    "airport",
    "train",
    "station",
    "bicycle",
    "yellow",
    "orange",
    "purple",
    "green",
    "blue",
    "red",
    "black",
    "white",
    "dog",
    "cat",
    "horse",
    "bird",
    "tree",
    "flower",
    "lake",
    "forest",
    "castle",
    "bridge",
    "old",
    "young",
    "small",
    "large",
    "happy",
    "quiet",
    "busy",
    "early",
    "late",
    "after",
    "before",
    "during",
    "between",
    "under",
    "over",
    "through",
    "about",
    "around",
    "without",
    "against",
};

// The first 26 characters must stay the lower-case letters; the pair loops and the filler words
// index that range directly.
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,!?'-:;()";
// Three bytes in UTF-8, so code that steps past it uses kSpace.size() and not 1.
const std::string kSpace = "\u2581";

// A Gemma-style tokenizer.json: spaces become "▁", byte fallback, "<bos> $A <eos>". Each word of
// kWords is built by merges from its letters, with and without "▁"; filler tokens and merges
// bring the tables to the real sizes. Some words lose their last letter, so that text also
// meets words only partly in the vocabulary.
std::string make_tokenizer_json() {
  json vocab = json::object();
  // Both the next free id and the number of entries so far. That holds because an id is taken only
  // for a new key, and the filler loop's stopping test depends on it.
  uint32_t next = 0;
  // The order fixes the ids: <pad> 0, <eos> 1, <bos> 2, <unk> 3. The post-processor below repeats
  // 2 and 1 as literals, so a reordering must change both places.
  for (const char* name : {"<pad>", "<eos>", "<bos>", "<unk>"}) vocab[name] = next++;
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    vocab[name] = next++;
  }
  vocab[kSpace] = next++;
  for (const char* c = kAlphabet; *c; ++c) vocab[std::string(1, *c)] = next++;

  json merges = json::array();
  // Adds the prefixes of word one byte at a time, each with the merge that makes it. For "▁the"
  // and first_length 3 the merges are ("▁", "t"), ("▁t", "h") and ("▁th", "e"). The first
  // first_length bytes must already be a token, and the bytes after them must be ASCII, or a
  // character would be split.
  const auto chain = [&](const std::string& word, size_t first_length) {
    for (size_t end = first_length + 1; end <= word.size(); ++end) {
      const std::string left = word.substr(0, end - 1);
      const std::string joined = word.substr(0, end);
      // Words share prefixes: "there" comes after "the" and adds just "ther" and "there". Without
      // this test the existing token would get a second id and its merge would be listed twice.
      if (vocab.contains(joined)) continue;
      vocab[joined] = next++;
      // The position in this array is the merge's rank in BPE, so chains added earlier win over
      // later ones.
      merges.push_back({left, word.substr(end - 1, 1)});
    }
  };
  size_t index = 0;
  for (const char* w : kWords) {
    std::string word = w;
    // "from", at index 14, enters as "fro", which leaves its "m" over. A cut word can still return
    // as a prefix of another: "in" is cut to "i" here, but "invoice" brings it back.
    if (index++ % 5 == 4) word.pop_back();
    chain(kSpace + word, kSpace.size());
    chain(word, 1);
  }
  // Filler words, each built by merges letter by letter and also from a two-letter end, as
  // real exports list several merges that make one token.
  for (const char* a = kAlphabet; a < kAlphabet + 26; ++a) {
    for (const char* b = kAlphabet; b < kAlphabet + 26; ++b) {
      const std::string pair = {*a, *b};
      // Pairs such as "th" already exist from the word chains.
      if (vocab.contains(pair)) continue;
      vocab[pair] = next++;
      merges.push_back({std::string(1, *a), std::string(1, *b)});
    }
  }
  std::mt19937 random(11);
  // The size is tested between fillers, and a late filler adds up to six tokens, so the final
  // count can pass 262,144 by a few.
  while (next < 262144) {
    std::string filler = kSpace + "zq";
    for (int i = 0; i < 6; ++i) filler += kAlphabet[random() % 26];
    if (vocab.contains(filler)) continue;
    chain(filler, kSpace.size());
    // A second route to the same token: "▁zqabcdef" comes from "▁zqabcde" + "f" and also from
    // "▁zqabcd" + "ef". Both halves are in the vocabulary, the left from the chain and the right
    // from the pair loop.
    merges.push_back({filler.substr(0, filler.size() - 2), filler.substr(filler.size() - 2)});
  }
  json added = json::array();
  for (const char* name : {"<pad>", "<eos>", "<bos>", "<unk>"}) {
    added.push_back({{"id", vocab[name]},
                     {"content", name},
                     {"single_word", false},
                     {"lstrip", false},
                     {"rstrip", false},
                     {"normalized", false},
                     {"special", true}});
  }
  const auto special = [](const char* name) {
    return json{{"SpecialToken", {{"id", name}, {"type_id", 0}}}};
  };
  // In nlohmann's brace syntax a list made up wholly of pairs that start with a string becomes an
  // object, and other lists become arrays; an added or dropped brace level changes the JSON's
  // shape.
  json doc = {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", kSpace}}},
      {"pre_tokenizer", nullptr},
      {"model",
       {{"type", "BPE"},
        {"unk_token", "<unk>"},
        {"fuse_unk", true},
        {"byte_fallback", true},
        {"vocab", vocab},
        {"merges", merges}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single",
         {special("<bos>"), {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}, special("<eos>")}},
        {"special_tokens",
         {{"<bos>", {{"id", "<bos>"}, {"ids", {2}}, {"tokens", {"<bos>"}}}},
          {"<eos>", {{"id", "<eos>"}, {"ids", {1}}, {"tokens", {"<eos>"}}}}}}}}};
  return doc.dump();
}

// Sentences of 6 to 24 words: capitalised, with commas, numbers and now and then an accent.
std::vector<std::string> make_sentences(size_t count) {
  // A fixed seed gives the same sentences in each run. All choices draw from this one generator,
  // so an extra draw changes everything after it.
  std::mt19937 random(5);
  std::vector<std::string> sentences;
  sentences.reserve(count);
  const size_t word_count = std::size(kWords);
  for (size_t s = 0; s < count; ++s) {
    std::string sentence;
    const size_t length = 6 + random() % 19;
    for (size_t w = 0; w < length; ++w) {
      std::string word = kWords[random() % word_count];
      // Must come before the number replacement, since the arithmetic is valid for lower-case
      // letters only. No merge contains a capital, so this letter stays a token of its own.
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      if (random() % 40 == 0) word = std::to_string(random() % 2030);
      // The accented letter has no vocabulary entry, which gives the byte fallback work to do.
      if (random() % 60 == 0) word += "\u00e9";
      if (w > 0) sentence += ' ';
      sentence += word;
      // The last word gets no comma, as the closing mark follows it directly.
      if (w + 1 < length && random() % 9 == 0) sentence += ',';
    }
    sentence += random() % 10 == 0 ? "?" : ".";
    sentences.push_back(std::move(sentence));
  }
  return sentences;
}

// Generated on the first call and kept until exit, so the benchmarks share one text and the
// reference stays valid.
const std::string& tokenizer_json() {
  static const std::string text = make_tokenizer_json();
  return text;
}

size_t merge_count() { return json::parse(tokenizer_json())["model"]["merges"].size(); }

// Each thread encodes all the sentences, so the work grows with the thread count. The threads
// share the static tokenizer and call encode on it concurrently, while the totals are local to
// each thread.
void BM_Encode(benchmark::State& state) {
  static const Tokenizer tokenizer = *Tokenizer::from_json(tokenizer_json());
  static const std::vector<std::string> sentences = make_sentences(10000);
  size_t bytes = 0;
  size_t ids = 0;
  for (auto _ : state) {
    for (const std::string& sentence : sentences) {
      auto encoded = tokenizer.encode(sentence, true);
      if (!encoded) {
        state.SkipWithError(encoded.error().c_str());
        return;
      }
      ids += encoded->size();
      bytes += sentence.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The library sums the counter over the threads, then divides by the time and the thread count:
  // four threads with 100 MB each in one second report 100 MB/s.
  state.counters["bytes_per_second_per_thread"] = benchmark::Counter(
      static_cast<double>(bytes), benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
  // Already a ratio in each thread; without the averaging, four threads would report four times
  // its value.
  state.counters["ids_per_byte"] = benchmark::Counter(
      static_cast<double>(ids) / static_cast<double>(bytes), benchmark::Counter::kAvgThreads);
}
// One thread per core: bytes_per_second is then the rate of each thread.
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->ThreadRange(1, 4)->UseRealTime();

// Long texts: one 10,000-sentence document in a single encode call (no pre-tokenizer, so the
// BPE works on one long word).
void BM_EncodeDocument(benchmark::State& state) {
  static const Tokenizer tokenizer = *Tokenizer::from_json(tokenizer_json());
  std::string document;
  for (const std::string& sentence : make_sentences(10000)) document += sentence + " ";
  for (auto _ : state) {
    auto encoded = tokenizer.encode(document, true);
    // The result is not used otherwise, and this keeps the compiler from dropping the work.
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_EncodeDocument)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  // Fetched before the loop, so that generating the text is not timed as loading.
  const std::string& text = tokenizer_json();
  for (auto _ : state) {
    auto loaded = Tokenizer::from_json(text);
    if (!loaded) state.SkipWithError(loaded.error().c_str());
  }
  state.counters["json_mb"] = static_cast<double>(text.size()) / 1e6;
  // merge_count parses the whole JSON again, so it stays outside the timed loop.
  state.counters["merges"] = static_cast<double>(merge_count());
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace

// Expands to main, which has to be in the global namespace.
BENCHMARK_MAIN();
