/*
 * Checks the tokenizer through its public interface, first on a ready-made Gemma-style file and
 * then on small JSON documents built in memory. The component tests start from document(), replace
 * one field, load the result and compare the ids after Speller has turned them back into token
 * names. The BPE model is also compared with a plain reference implementation on random words. The
 * last part feeds in documents and files that must be refused and checks the error texts.
 */
#include "tokenizer/tokenizer.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <span>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "tests/support/temp_dir.h"

namespace lumetra::tokenizer {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Ids = std::vector<uint32_t>;
using Strings = std::vector<std::string>;

// ---- The Gemma-style file of tests/models/make_tokenizer.py ----

class GemmaFileTest : public ::testing::Test {
 protected:
  // Loads the file once for the whole suite; the tests share the result, which works because they
  // call const methods only. A failed load ends this function early and leaves the pointer null.
  static void SetUpTestSuite() {
    auto loaded = Tokenizer::from_file(LUMETRA_TEST_TOKENIZER_JSON);
    ASSERT_TRUE(loaded) << loaded.error();
    tokenizer_ = new Tokenizer(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete tokenizer_;
    // Cleared so that no dangling pointer outlives the suite.
    tokenizer_ = nullptr;
  }
  static Tokenizer* tokenizer_;
};
Tokenizer* GemmaFileTest::tokenizer_ = nullptr;

TEST_F(GemmaFileTest, EncodesTextsToHandComputedIds) {
  // Characters are 300 + their place in CHARS, words 1000 + their place in WORDS, bytes 4 + b.
  struct Case {
    std::string text;
    Ids ids;  // without <bos> (2) and <eos> (1)
  };
  // A word has one id with a space before it and another without: "the" is 1240 at the start of
  // the text and 1000 after a space. In "the  dog" the first of the two spaces stands alone as 300
  // and the second belongs to "dog", 1081. After a newline "dog" has no space before it and falls
  // apart into the letters 304, 315 and 307.
  const Case cases[] = {
      {"", {}},
      {"the dog", {1240, 1081}},
      {" the dog", {1000, 1081}},
      {"the  dog", {1240, 300, 1081}},
      {"task: search result | query: a red car",
       {1244, 370, 1066, 1067, 1239, 1068, 370, 1001, 1070, 1085}},
      {"photo of my cat at sunset", {1242, 1004, 1167, 1083, 1015, 1102}},
      {"Red car", {344, 305, 304, 1085}},
      {"the\ndog", {1240, 390, 304, 315, 307}},
      // "é" is not in the vocabulary: its bytes C3 A9 fall back to <0xC3> <0xA9>.
      {"caf\u00e9", {303, 301, 306, 4 + 0xC3, 4 + 0xA9}},
      {"\U0001F600", {4 + 0xF0, 4 + 0x9F, 4 + 0x98, 4 + 0x80}},
      // Bytes that are not UTF-8 stand for U+FFFD (EF BF BD).
      {"a\xff", {301, 4 + 0xEF, 4 + 0xBF, 4 + 0xBD}},
      {"<start_of_image><image_soft_token><end_of_image>", {255999, 258880, 258882}},
      {"a<image_soft_token>b", {301, 258880, 302}},
      {"<bos>the", {2, 1240}},
  };
  // Each text is encoded twice, so the expected ids are written once and the framed form is
  // derived from them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto bare = tokenizer_->encode(c.text, false);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_THAT(*bare, ElementsAreArray(c.ids));
    // The template puts <bos> (2) before the text and <eos> (1) after it, also around an empty
    // text, which gives just {2, 1}.
    Ids framed = {2};
    framed.insert(framed.end(), c.ids.begin(), c.ids.end());
    framed.push_back(1);
    auto with_specials = tokenizer_->encode(c.text, true);
    ASSERT_TRUE(with_specials) << with_specials.error();
    EXPECT_THAT(*with_specials, ElementsAreArray(framed));
  }
}

// Covers the special tokens, a byte token (4 + 0x41 = 69), a word and the image tokens. The word
// must be spelled with U+2581, since a lookup does not normalize. An unknown text gives nullopt,
// not the id of <unk>.
TEST_F(GemmaFileTest, LooksUpTokensAndAddedTokens) {
  EXPECT_EQ(tokenizer_->token_to_id("<pad>"), 0u);
  EXPECT_EQ(tokenizer_->token_to_id("<eos>"), 1u);
  EXPECT_EQ(tokenizer_->token_to_id("<bos>"), 2u);
  EXPECT_EQ(tokenizer_->token_to_id("<unk>"), 3u);
  EXPECT_EQ(tokenizer_->token_to_id("<0x41>"), 4u + 0x41);
  EXPECT_EQ(tokenizer_->token_to_id("\u2581the"), 1000u);
  EXPECT_EQ(tokenizer_->token_to_id("<image_soft_token>"), 258880u);
  EXPECT_EQ(tokenizer_->token_to_id("<end_of_image>"), 258882u);
  EXPECT_EQ(tokenizer_->token_to_id("nothing like it"), std::nullopt);
}

// ---- Components, each on a small document written here ----

// A document whose BPE vocabulary has the 256 byte tokens (ids 0-255, so anything unexpected
// still encodes) and then `tokens` from id 256 on. Whole words found in the vocabulary are
// taken as they are, so the words a pre-tokenizer makes show as tokens.
json document(const Strings& tokens) {
  json vocab = json::object();
  for (int b = 0; b < 256; ++b) {
    // "<0xFF>" takes 6 characters and the terminator, so 8 bytes are enough for each name.
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    vocab[name] = b;
  }
  // A token listed twice keeps the id of its last place, and the earlier id stays unused. This
  // lets callers pass expected outputs with repeats as the vocabulary.
  for (size_t i = 0; i < tokens.size(); ++i) vocab[tokens[i]] = 256 + i;
  // With ignore_merges on and no merges, a word either is in the vocabulary as a whole or comes
  // out as smaller tokens, down to bytes. A split in the wrong place therefore changes the spelled
  // result.
  return {{"version", "1.0"},
          {"truncation", nullptr},
          {"padding", nullptr},
          {"added_tokens", json::array()},
          {"normalizer", nullptr},
          {"pre_tokenizer", nullptr},
          {"model",
           {{"type", "BPE"},
            {"dropout", nullptr},
            {"unk_token", nullptr},
            {"fuse_unk", false},
            {"byte_fallback", true},
            {"ignore_merges", true},
            {"vocab", vocab},
            {"merges", json::array()}}},
          {"post_processor", nullptr},
          {"decoder", nullptr}};
}

// By default a special token that is matched in the raw text, with no stripping and no word check.
// `options` overrides fields by name.
json added_token(uint32_t id, std::string content, json options = json::object()) {
  json token = {
      {"id", id},        {"content", std::move(content)}, {"single_word", false}, {"lstrip", false},
      {"rstrip", false}, {"normalized", false},           {"special", true}};
  // update() replaces the keys it is given and leaves the others as set above.
  token.update(options);
  return token;
}

// After a failed load, value() throws, so the test ends there with the load's error already
// reported.
Tokenizer load(const json& doc) {
  auto loaded = Tokenizer::from_json(doc.dump());
  if (!loaded) ADD_FAILURE() << loaded.error();
  return std::move(loaded.value());
}

// A document's tokenizer that spells the ids out through the document's vocabulary.
class Speller {
 public:
  // Inverts the vocabulary into id to name. Added tokens are entered second, so their content is
  // the name shown if an id occurs in both.
  explicit Speller(const json& doc) : tokenizer_(load(doc)) {
    for (const auto& [name, id] : doc["model"]["vocab"].items()) names_[id.get<uint32_t>()] = name;
    for (const auto& token : doc["added_tokens"]) names_[token["id"]] = token["content"];
  }
  // A failed encode is reported as a test failure and gives an empty list.
  Strings operator()(std::string_view text, bool add_special_tokens = false) const {
    auto ids = tokenizer_.encode(text, add_special_tokens);
    if (!ids) {
      ADD_FAILURE() << ids.error();
      return {};
    }
    Strings out;
    for (uint32_t id : *ids) {
      auto it = names_.find(id);
      // An id without a name is shown as, say, "#900", so an unexpected id is readable in the
      // failure message.
      out.push_back(it != names_.end() ? it->second : "#" + std::to_string(id));
    }
    return out;
  }

 private:
  Tokenizer tokenizer_;
  std::map<uint32_t, std::string> names_;
};

// Loads the document anew on each call, so a test may change `doc` between two calls.
Strings tokens_of(const json& doc, std::string_view text, bool add_special_tokens = false) {
  return Speller(doc)(text, add_special_tokens);
}

struct ComponentCase {
  const char* name;
  // The JSON value put in the field under test.
  json component;
  std::string text;
  // Serves twice: as the vocabulary of the document and as the expected output.
  Strings tokens;
};

// Each case's component as the document's `field`, on a vocabulary of the expected tokens.
void expect_tokens(const char* field, std::span<const ComponentCase> cases) {
  for (const ComponentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Because the vocabulary holds just the expected words and the byte tokens, a component that
    // yields other words shows up as byte names or other pieces.
    json doc = document(c.tokens);
    doc[field] = c.component;
    EXPECT_EQ(tokens_of(doc, c.text), c.tokens);
  }
}

TEST(NormalizerTest, RewritesTextBeforeTheModel) {
  // Shared by the plain strip case and the sequence case.
  const json strip = {{"type", "Strip"}, {"strip_left", true}, {"strip_right", true}};
  // No pre-tokenizer is set, so the whole normalized text reaches the model as one word and comes
  // back as one token. In "abab a" the pattern "ab" is replaced twice, giving "xx a", and the lone
  // "a" stays. The sequence case depends on order: " AB " is stripped to "AB", lowered to "ab" and
  // only then prefixed to "_ab".
  const ComponentCase cases[] = {
      {"replace",
       {{"type", "Replace"}, {"pattern", {{"String", " "}}}, {"content", "\u2581"}},
       "a b  c",
       {"a\u2581b\u2581\u2581c"}},
      {"replace longer",
       {{"type", "Replace"}, {"pattern", {{"String", "ab"}}}, {"content", "x"}},
       "abab a",
       {"xx a"}},
      {"prepend", {{"type", "Prepend"}, {"prepend", "\u2581"}}, "ab", {"\u2581ab"}},
      {"lowercase", {{"type", "Lowercase"}}, "\u00c0BC", {"\u00e0bc"}},
      {"nfc", {{"type", "NFC"}}, "e\u0301", {"\u00e9"}},
      {"nfd", {{"type", "NFD"}}, "\u00e9", {"e\u0301"}},
      {"nfkc", {{"type", "NFKC"}}, "\ufb01 \u2460", {"fi 1"}},
      {"nfkd", {{"type", "NFKD"}}, "\ufb01\u00e9", {"fie\u0301"}},
      {"strip", strip, " \t ab \u3000", {"ab"}},
      {"strip left",
       {{"type", "Strip"}, {"strip_left", true}, {"strip_right", false}},
       "  ab ",
       {"ab "}},
      {"sequence",
       {{"type", "Sequence"},
        {"normalizers", {strip, {{"type", "Lowercase"}}, {{"type", "Prepend"}, {"prepend", "_"}}}}},
       " AB ",
       {"_ab"}},
  };
  expect_tokens("normalizer", cases);
}

TEST(PreTokenizerTest, SplitsTextIntoWords) {
  // Splits at single spaces; the cases vary what becomes of the matches.
  const auto split = [](const char* behavior, bool invert = false) {
    return json{{"type", "Split"},
                {"pattern", {{"String", " "}}},
                {"behavior", behavior},
                {"invert", invert}};
  };
  // `split_words` false keeps the text in one piece after its spaces have been replaced.
  const auto metaspace = [](const char* scheme, bool split_words) {
    return json{{"type", "Metaspace"},
                {"replacement", "\u2581"},
                {"prepend_scheme", scheme},
                {"split", split_words}};
  };
  const json byte_level = {{"type", "ByteLevel"},
                           {"add_prefix_space", false},
                           {"trim_offsets", true},
                           {"use_regex", true}};
  // "a  b" has two spaces, so the pattern matches twice in a row, which is what tells the split
  // behaviors apart. Isolated gives two separate spaces, Contiguous joins them into one piece, and
  // the merging ones attach a space to the neighbour on one side. Inverted with Removed drops the
  // letters and leaves the spaces. In the byte-level cases U+0120 is the spelling of a space and
  // U+010A that of a newline; of three spaces before "b", two form a word and the last goes with
  // "b".
  const ComponentCase cases[] = {
      {"metaspace always",
       metaspace("always", true),
       "hello world",
       {"\u2581hello", "\u2581world"}},
      {"metaspace never", metaspace("never", true), "hello world", {"hello", "\u2581world"}},
      {"metaspace first", metaspace("first", true), "hello world", {"\u2581hello", "\u2581world"}},
      {"metaspace whole", metaspace("always", false), "hello world", {"\u2581hello\u2581world"}},
      {"metaspace runs", metaspace("never", true), "a  b", {"a", "\u2581", "\u2581b"}},
      {"metaspace legacy",
       {{"type", "Metaspace"}, {"replacement", "\u2581"}, {"add_prefix_space", true}},
       "hi",
       {"\u2581hi"}},
      {"split removed", split("Removed"), "a  b", {"a", "b"}},
      {"split isolated", split("Isolated"), "a  b", {"a", " ", " ", "b"}},
      {"split merged with previous", split("MergedWithPrevious"), "a  b", {"a ", " ", "b"}},
      {"split merged with next", split("MergedWithNext"), "a  b", {"a", " ", " b"}},
      {"split contiguous", split("Contiguous"), "a  b", {"a", "  ", "b"}},
      {"split inverted", split("Removed", true), "a  b", {" ", " "}},
      {"byte level", byte_level, "Hello world", {"Hello", "\u0120world"}},
      {"byte level contractions", byte_level, "it's we'll", {"it", "'s", "\u0120we", "'ll"}},
      {"byte level spaces", byte_level, "a   b\n", {"a", "\u0120\u0120", "\u0120b", "\u010a"}},
      {"byte level classes", byte_level, "abc123!?", {"abc", "123", "!?"}},
      // The bytes C3 A9 of "é" are spelled "Ã©".
      {"byte level bytes", byte_level, "\u00e9", {"\u00c3\u00a9"}},
      {"byte level prefix",
       {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"use_regex", true}},
       "hi",
       {"\u0120hi"}},
      {"whitespace",
       {{"type", "Whitespace"}},
       "hello, world!  x_1",
       {"hello", ",", "world", "!", "x_1"}},
      {"whitespace split", {{"type", "WhitespaceSplit"}}, " hello,\tworld! ", {"hello,", "world!"}},
      {"sequence",
       {{"type", "Sequence"},
        {"pretokenizers", {{{"type", "WhitespaceSplit"}}, metaspace("always", true)}}},
       "hi  there",
       {"\u2581hi", "\u2581there"}},
  };
  expect_tokens("pre_tokenizer", cases);
}

TEST(PreTokenizerTest, MetaspaceFirstPrependsOnlyAtTheStartOfTheInput) {
  // Holds "hello" both with and without the prefix, so either outcome shows as a whole word.
  json doc = document({"\u2581hello", "hello", "\u2581world"});
  doc["added_tokens"] = json::array({added_token(900, "<s>")});
  doc["pre_tokenizer"] = {{"type", "Metaspace"},
                          {"replacement", "\u2581"},
                          {"prepend_scheme", "first"},
                          {"split", true}};
  EXPECT_EQ(tokens_of(doc, "hello world"), (Strings{"\u2581hello", "\u2581world"}));
  // "<s>" is cut from the raw text first, so "hello" begins at offset 3 and no longer counts as
  // the start of the input. The "first" scheme then adds no prefix, while "always" below adds it
  // after the token too.
  EXPECT_EQ(tokens_of(doc, "<s>hello world"), (Strings{"<s>", "hello", "\u2581world"}));
  doc["pre_tokenizer"]["prepend_scheme"] = "always";
  EXPECT_EQ(tokens_of(doc, "<s>hello world"), (Strings{"<s>", "\u2581hello", "\u2581world"}));
}

TEST(AddedTokensTest, MatchesTokensBeforeTheModel) {
  // With both flags the match swallows the blanks around the token, so they do not reach the
  // model.
  const json strip_both = {{"lstrip", true}, {"rstrip", true}};
  struct Case {
    const char* name;
    json token;
    std::string text;
    Strings tokens;
  };
  const Case cases[] = {
      {"whole", added_token(900, "<mask>"), "a<mask>b", {"a", "<mask>", "b"}},
      {"longest wins", added_token(900, "<mask>"), "a<mask>>", {"a", "<mask>", ">"}},
      {"single word inside a word",
       added_token(900, "ing", {{"single_word", true}}),
       "sing",
       {"sing"}},
      {"single word alone",
       added_token(900, "ing", {{"single_word", true}}),
       "a ing b",
       {"a ", "ing", " b"}},
      {"not single word", added_token(900, "ing"), "sing", {"s", "ing"}},
      {"strips", added_token(900, "<m>", strip_both), "a \t<m>  b", {"a", "<m>", "b"}},
      {"left strip only",
       added_token(900, "<m>", {{"lstrip", true}}),
       "a <m> b",
       {"a", "<m>", " b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Covers the plain text left between tokens in these cases, with and without the space next to
    // it.
    json doc = document({"a", "b", "s", ">", "sing", "a ", " b", ">"});
    // The second token is present in each case, so the longer candidate always competes with the
    // one under test.
    doc["added_tokens"] = {c.token, added_token(901, "<mask>>x")};
    EXPECT_EQ(tokens_of(doc, c.text), c.tokens);
  }
}

TEST(AddedTokensTest, NormalizedTokensAreMatchedInNormalizedText) {
  json doc = document({"hello"});
  doc["normalizer"] = {{"type", "Lowercase"}};
  doc["added_tokens"] =
      json::array({added_token(900, "HeLLo", {{"normalized", true}, {"special", false}})});
  // The token's content is normalized to "hello" and found in the lowered input. The result is its
  // id 900, spelled "HeLLo", and not the vocabulary's "hello".
  EXPECT_EQ(tokens_of(doc, "HELLO"), (Strings{"HeLLo"}));
  // Now the token is sought in the raw input. "HELLO" differs from it, so the model sees the
  // lowered word; the exact spelling still matches.
  doc["added_tokens"][0]["normalized"] = false;
  EXPECT_EQ(tokens_of(doc, "HELLO"), (Strings{"hello"}));
  EXPECT_EQ(tokens_of(doc, "HeLLo"), (Strings{"HeLLo"}));
}

// ---- The BPE model ----

json bpe_document(const Strings& tokens, json merges) {
  // Starts from document() and turns ignore_merges off, so that words are built from `merges`,
  // whose order is their rank.
  json doc = document(tokens);
  doc["model"]["ignore_merges"] = false;
  doc["model"]["merges"] = std::move(merges);
  return doc;
}

TEST(BpeTest, MergesByRankAndLeftmostFirst) {
  // Holds each possible result, so that only the merges decide which one appears.
  const Strings vocab = {"a", "b", "c", "ab", "bc", "abc", "aa"};
  // "b c" has the better rank and is applied first, leaving "a" and "bc", which no merge joins.
  // With the order swapped below, "ab" forms first and "c" is left over.
  EXPECT_EQ(tokens_of(bpe_document(vocab, json::array({"b c", "a b"})), "abc"),
            (Strings{"a", "bc"}));
  EXPECT_EQ(tokens_of(bpe_document(vocab, json::array({"a b", "b c"})), "abc"),
            (Strings{"ab", "c"}));
  // The second merge uses the product of the first: "a b" makes "ab", then "ab c" makes "abc".
  EXPECT_EQ(tokens_of(bpe_document(vocab, json::array({"a b", "ab c"})), "abc"), (Strings{"abc"}));
  // The same merges written as pairs instead of one string with a space; both forms must load
  // alike.
  EXPECT_EQ(tokens_of(bpe_document(vocab, json::array({{"a", "b"}, {"ab", "c"}})), "abc"),
            (Strings{"abc"}));
  // Both pairs of "aaa" have the same rank, so the left one is joined and the last "a" remains. In
  // "aaaa" the pair that is left joins in a second round.
  EXPECT_EQ(tokens_of(bpe_document(vocab, json::array({"a a"})), "aaa"), (Strings{"aa", "a"}));
  EXPECT_EQ(tokens_of(bpe_document(vocab, json::array({"a a"})), "aaaa"), (Strings{"aa", "aa"}));
  // Without ignore_merges a vocabulary word is still built by merges only.
  EXPECT_EQ(tokens_of(bpe_document(vocab, json::array({"a b"})), "abc"), (Strings{"ab", "c"}));
  // The same merges with the flag on: the whole word is found before merging starts.
  json ignoring = bpe_document(vocab, json::array({"a b"}));
  ignoring["model"]["ignore_merges"] = true;
  EXPECT_EQ(tokens_of(ignoring, "abc"), (Strings{"abc"}));
}

TEST(BpeTest, PrefixAndSuffixOfSubwords) {
  // Characters after the first carry the prefix "##", and a merge drops it from its right part:
  // "h" and "##i" make "hi", not "h##i".
  json prefixed = bpe_document({"h", "##i", "##s", "hi", "his"}, json::array({"h ##i", "hi ##s"}));
  prefixed["model"]["continuing_subword_prefix"] = "##";
  EXPECT_EQ(tokens_of(prefixed, "his"), (Strings{"his"}));
  // No merge joins "h" and "##s", so the prefixed form itself shows in the output.
  EXPECT_EQ(tokens_of(prefixed, "hs"), (Strings{"h", "##s"}));
  // The suffix is part of the last character's token, here "i</w>", and stays in the merged token.
  json suffixed = bpe_document({"h", "i</w>", "hi</w>"}, json::array({"h i</w>"}));
  suffixed["model"]["end_of_word_suffix"] = "</w>";
  EXPECT_EQ(tokens_of(suffixed, "hi"), (Strings{"hi</w>"}));
}

TEST(BpeTest, UnknownCharacters) {
  json doc = bpe_document({"<unk>", "a", "b"}, json::array());
  // Byte fallback is turned off, or the euro sign would be encoded as its bytes and never count as
  // unknown.
  doc["model"]["byte_fallback"] = false;
  doc["model"]["unk_token"] = "<unk>";
  EXPECT_EQ(tokens_of(doc, "a\u20ac\u20acb\u20ac"), (Strings{"a", "<unk>", "<unk>", "b", "<unk>"}));
  // Fusing joins neighbours only: the two signs between "a" and "b" become one <unk>, and the sign
  // after "b" keeps its own.
  doc["model"]["fuse_unk"] = true;
  EXPECT_EQ(tokens_of(doc, "a\u20ac\u20acb\u20ac"), (Strings{"a", "<unk>", "b", "<unk>"}));

  // With neither fallback nor unknown token the document still loads; the error comes from
  // encoding the character.
  doc["model"]["unk_token"] = nullptr;
  auto failed = load(doc).encode("a\u20ac", false);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("no token for the character \"\u20ac\""));
}

// The textbook BPE: merge the best-ranked pair, leftmost first, until none is left.
Strings reference_bpe(std::string_view word,
                      const std::vector<std::pair<std::string, std::string>>& merges) {
  Strings symbols;
  // Starts from single bytes, which are whole characters for the ASCII words used here.
  for (char c : word) symbols.emplace_back(1, c);
  for (;;) {
    // A rank equal to merges.size() means that no pair has been found.
    size_t best_rank = merges.size(), best_pos = 0;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      // Only ranks better than the best so far are tried, so a pair of equal rank further right
      // does not replace the leftmost one.
      for (size_t r = 0; r < best_rank; ++r) {
        if (merges[r].first == symbols[i] && merges[r].second == symbols[i + 1]) {
          best_rank = r, best_pos = i;
          break;
        }
      }
    }
    if (best_rank == merges.size()) return symbols;
    // The left symbol absorbs its neighbour, which is then erased. Each round shortens the list by
    // one, so the loop ends.
    symbols[best_pos] += symbols[best_pos + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best_pos) + 1);
  }
}

TEST(BpeTest, AgreesWithTheTextbookAlgorithmOnRandomWords) {
  // A fixed seed makes each run use the same merges and words. The output of mt19937 is defined by
  // the standard, and taking remainders avoids the distributions, whose results differ between
  // libraries.
  std::mt19937 random(7);
  const std::string letters = "abcd";
  // Random merges over a four-letter alphabet: any two tokens seen so far.
  Strings vocab = {"a", "b", "c", "d"};
  std::vector<std::pair<std::string, std::string>> merges;
  // Draws until 60 merges are accepted, which leaves 64 tokens with the four letters.
  while (merges.size() < 60) {
    const std::string& left = vocab[random() % vocab.size()];
    const std::string& right = vocab[random() % vocab.size()];
    // Keeps tokens to six characters, so that words of up to 24 letters still need several of
    // them.
    if (left.size() + right.size() > 6) continue;
    const std::string joined = left + right;
    // A token that exists already is skipped, so each joined token comes from exactly one merge.
    if (std::find(vocab.begin(), vocab.end(), joined) != vocab.end()) continue;
    merges.emplace_back(left, right);
    // Must stay last in the loop: `left` and `right` refer into `vocab`, and growing it may move
    // the strings.
    vocab.push_back(joined);
  }
  json merges_json = json::array();
  for (const auto& [l, r] : merges) merges_json.push_back({l, r});
  // Loaded once and used for all the words below.
  const Speller spell(bpe_document(vocab, merges_json));
  for (int trial = 0; trial < 200; ++trial) {
    std::string word;
    // Word lengths run from 1 to 24.
    for (size_t n = 1 + random() % 24; n > 0; --n) word += letters[random() % letters.size()];
    SCOPED_TRACE(word);
    EXPECT_EQ(spell(word), reference_bpe(word, merges));
  }
}

// ---- Post-processor, truncation and padding ----

json framed_document() {
  // The ids follow from the positions: <bos> 256, <eos> 257, <pad> 258, and "a" to "e" 259 to 263.
  // The added tokens and the template below rely on these numbers.
  json doc = document({"<bos>", "<eos>", "<pad>", "a", "b", "c", "d", "e"});
  doc["added_tokens"] = {added_token(256, "<bos>"), added_token(257, "<eos>"),
                         added_token(258, "<pad>")};
  const auto special = [](const char* name) {
    return json{{"SpecialToken", {{"id", name}, {"type_id", 0}}}};
  };
  // Frames the text as <bos> text <eos>. Each special token has one id, so the template takes two
  // places of a truncation limit.
  doc["post_processor"] = {
      {"type", "TemplateProcessing"},
      {"single",
       {special("<bos>"), {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}, special("<eos>")}},
      {"pair", json::array()},
      {"special_tokens",
       {{"<bos>", {{"id", "<bos>"}, {"ids", {256}}, {"tokens", {"<bos>"}}}},
        {"<eos>", {{"id", "<eos>"}, {"ids", {257}}, {"tokens", {"<eos>"}}}}}}};
  return doc;
}

TEST(PostProcessTest, TemplateTruncationAndPadding) {
  // The base for the variants below, each of which changes one or two fields of a copy.
  const json truncate_right = {
      {"direction", "Right"}, {"max_length", 4}, {"strategy", "LongestFirst"}, {"stride", 0}};
  json truncate_left = truncate_right;
  truncate_left["direction"] = "Left";
  json truncate_tiny = truncate_right;
  // Smaller than the two ids of the template, so no room is left for text.
  truncate_tiny["max_length"] = 1;
  const json pad_fixed = {{"strategy", {{"Fixed", 6}}},
                          {"direction", "Right"},
                          {"pad_to_multiple_of", nullptr},
                          {"pad_id", 258},
                          {"pad_type_id", 0},
                          {"pad_token", "<pad>"}};
  json pad_left = pad_fixed;
  pad_left["direction"] = "Left";
  json pad_multiple = pad_fixed;
  // A single text is its own longest, so just the multiple of 4 adds padding.
  pad_multiple["strategy"] = "BatchLongest";
  pad_multiple["pad_to_multiple_of"] = 4;

  struct Case {
    const char* name;
    json truncation;
    json padding;
    bool add_special_tokens;
    std::string text;
    Strings tokens;
  };
  // With a limit of 4 and the template on, two ids are left for the text: "ab" from the right cut,
  // "de" from the left cut. Without the template all four go to the text. Padding to 6 adds three
  // ids to the three of "<bos> a <eos>" but does not cut a text of seven. Five framed ids are
  // rounded up to 8 for the multiple of 4. In the last case four ids remain after truncation and
  // two are padded.
  const Case cases[] = {
      {"template", nullptr, nullptr, true, "ab", {"<bos>", "a", "b", "<eos>"}},
      {"no special tokens", nullptr, nullptr, false, "ab", {"a", "b"}},
      {"empty text", nullptr, nullptr, true, "", {"<bos>", "<eos>"}},
      {"truncate right", truncate_right, nullptr, true, "abcde", {"<bos>", "a", "b", "<eos>"}},
      {"truncate left", truncate_left, nullptr, true, "abcde", {"<bos>", "d", "e", "<eos>"}},
      {"truncate without template", truncate_right, nullptr, false, "abcde", {"a", "b", "c", "d"}},
      {"short enough", truncate_right, nullptr, true, "ab", {"<bos>", "a", "b", "<eos>"}},
      {"limit below the template", truncate_tiny, nullptr, true, "abc", {"<bos>", "<eos>"}},
      {"pad fixed",
       nullptr,
       pad_fixed,
       true,
       "a",
       {"<bos>", "a", "<eos>", "<pad>", "<pad>", "<pad>"}},
      {"pad left", nullptr, pad_left, false, "ab", {"<pad>", "<pad>", "<pad>", "<pad>", "a", "b"}},
      {"pad longer text",
       nullptr,
       pad_fixed,
       false,
       "abcdeab",
       {"a", "b", "c", "d", "e", "a", "b"}},
      {"pad to multiple",
       nullptr,
       pad_multiple,
       true,
       "abc",
       {"<bos>", "a", "b", "c", "<eos>", "<pad>", "<pad>", "<pad>"}},
      {"truncate then pad",
       truncate_right,
       pad_fixed,
       true,
       "abcde",
       {"<bos>", "a", "b", "<eos>", "<pad>", "<pad>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no setting carries over to the next one.
    json doc = framed_document();
    doc["truncation"] = c.truncation;
    doc["padding"] = c.padding;
    EXPECT_EQ(tokens_of(doc, c.text, c.add_special_tokens), c.tokens);
  }
}

TEST(PostProcessTest, TruncatingForASecondTextFailsWhenNeeded) {
  json doc = framed_document();
  // The direction is left out and takes its default.
  doc["truncation"] = {{"max_length", 4}, {"strategy", "OnlySecond"}};
  const Tokenizer tokenizer = load(doc);
  // One id fits into the 4 - 2 = 2 places, so nothing has to be cut and the strategy does not
  // matter. The five ids of "abcde" do not fit, and the same tokenizer returns an error.
  EXPECT_TRUE(tokenizer.encode("a", true));
  auto failed = tokenizer.encode("abcde", true);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("OnlySecond"));
}

// ---- Files that cannot be used ----

TEST(LoadErrorTest, NamesTheProblem) {
  // Sets one place of a loadable document, addressed by a JSON pointer, so the error can only come
  // from that value.
  const auto with = [](const char* pointer, json value) {
    json doc = document({"a", "b"});
    doc[json::json_pointer(pointer)] = std::move(value);
    return doc.dump();
  };
  // The unchanged document, from which the cut-off text and the text with trailing characters are
  // made.
  const std::string valid = document({"a", "b"}).dump();
  struct Case {
    std::string text;
    const char* error;
  };
  // The cases run from broken JSON through the model, the normalizer, the pre-tokenizer and the
  // post-processor to truncation, padding and added tokens. Merges are counted from 1 in the
  // messages. An unsupported type inside a Sequence must be named itself, as "NMT" is.
  const Case cases[] = {
      {"", "not valid JSON"},
      {valid.substr(0, valid.size() / 2), "not valid JSON"},
      {valid + " x", "not valid JSON"},
      {"[1, 2]", "not a JSON object"},
      {"{}", "has no model"},
      {with("/model/type", "WordPiece"), "unsupported model \"WordPiece\""},
      {with("/model/type", "Unigram"), "unsupported model \"Unigram\""},
      {with("/model/dropout", 0.1), "\"dropout\" is not supported"},
      {with("/model/vocab/a", -1), "an id must be"},
      {with("/model/vocab/a", "1"), "an id must be"},
      {with("/model/merges", "a b"), "\"merges\" must be a list"},
      {with("/model/vocab", json::array()), "\"vocab\" must be an object"},
      {with("/model/merges", json::array({"a c"})),
       "merge 1 (\"a\", \"c\") names a token that is not in the vocabulary"},
      {with("/model/merges", json::array({"a b"})),
       "merge 1 makes \"ab\", which is not in the vocabulary"},
      {with("/model/merges", json::array({"a b c"})), "merge 1 (\"a b c\") is not two tokens"},
      {with("/model/merges", json::array({json::array({"a"})})), "merge 1 is neither"},
      {with("/model/byte_fallback", "yes"), "model BPE: \"byte_fallback\" must be true or false"},
      {with("/normalizer", {{"type", "BertNormalizer"}}),
       "unsupported normalizer \"BertNormalizer\""},
      {with("/normalizer", {{"type", "Precompiled"}, {"precompiled_charsmap", "AA=="}}),
       "unsupported normalizer \"Precompiled\""},
      {with("/normalizer", {{"type", "Sequence"}, {"normalizers", {{{"type", "NMT"}}}}}),
       "unsupported normalizer \"NMT\""},
      {with("/normalizer",
            {{"type", "Replace"}, {"pattern", {{"Regex", "\\s+"}}}, {"content", " "}}),
       "normalizer Replace: Regex patterns are not supported"},
      {with("/normalizer", {{"type", "Replace"}, {"pattern", {{"String", ""}}}, {"content", " "}}),
       "normalizer Replace: the pattern is empty"},
      {with("/pre_tokenizer", {{"type", "Digits"}}), "unsupported pre_tokenizer \"Digits\""},
      {with("/pre_tokenizer",
            {{"type", "Split"}, {"pattern", {{"String", " "}}}, {"behavior", "Sideways"}}),
       "pre_tokenizer Split: unknown behavior \"Sideways\""},
      {with("/pre_tokenizer", {{"type", "Metaspace"}, {"replacement", "ab"}}),
       "\"replacement\" must be one character"},
      {with("/pre_tokenizer",
            {{"type", "Metaspace"}, {"replacement", "_"}, {"prepend_scheme", "sometimes"}}),
       "unknown prepend_scheme \"sometimes\""},
      {with("/post_processor", {{"type", "RobertaProcessing"}}),
       "unsupported post_processor \"RobertaProcessing\""},
      {with("/post_processor", {{"type", "TemplateProcessing"},
                                {"single", {{{"SpecialToken", {{"id", "<x>"}}}}}},
                                {"special_tokens", json::object()}}),
       "special token \"<x>\" is not defined"},
      {with("/post_processor", {{"type", "TemplateProcessing"},
                                {"single", {{{"Sequence", {{"id", "B"}}}}}},
                                {"special_tokens", json::object()}}),
       "the single template uses sequence \"B\""},
      {with("/truncation", {{"max_length", 4}, {"strategy", "Everything"}}),
       "truncation: unknown strategy"},
      {with("/truncation", {{"strategy", "LongestFirst"}}),
       "truncation: \"max_length\" is missing"},
      {with("/padding", {{"strategy", "Sometimes"}}), "padding: unknown strategy"},
      {with("/added_tokens", {{{"content", "x"}}}), "added_tokens: \"id\" is missing"},
  };
  for (const Case& c : cases) {
    // The documents hold the 256 byte tokens, so the trace shows only their beginning.
    SCOPED_TRACE(c.text.substr(0, 200));
    auto loaded = Tokenizer::from_json(c.text);
    ASSERT_FALSE(loaded);
    // Compares a part of the message, which leaves the wording around it free.
    EXPECT_THAT(loaded.error(), HasSubstr(c.error));
  }
}

TEST(LoadErrorTest, FilesThatCannotBeRead) {
  test::TempDir dir;
  // Nothing has been written to the directory yet, so the read itself fails.
  auto missing = Tokenizer::from_file(dir.path() / "tokenizer.json");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("cannot read"));

  // A damaged copy of the real test file: same size, a byte in the middle overwritten.
  auto text = read_file(LUMETRA_TEST_TOKENIZER_JSON);
  // The next line indexes into the text, so a failed read must stop the test here.
  ASSERT_TRUE(text);
  (*text)[text->size() / 2] = '\x01';
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded below.
  std::ofstream(dir.path() / "tokenizer.json", std::ios::binary) << *text;
  auto damaged = Tokenizer::from_file(dir.path() / "tokenizer.json");
  ASSERT_FALSE(damaged);
  // A raw control character such as 0x01 is not allowed in JSON, inside a string or outside, so
  // the result does not depend on what the middle byte was.
  EXPECT_THAT(damaged.error(), HasSubstr("not valid JSON"));
}

}  // namespace
}  // namespace lumetra::tokenizer
