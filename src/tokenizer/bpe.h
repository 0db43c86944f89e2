// The byte-pair-encoding model: a vocabulary, ranked merges, and the rules for characters the
// vocabulary lacks (byte fallback, the unknown token). Merging uses a heap of candidate pairs
// over a linked list of symbols, so a word of n characters costs O(n log n).
// Thread contract: immutable after loading; tokenize() may run on many threads at once, each
// with its own Workspace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/failure.h"

namespace lumetra::tokenizer {

// A hash of strings that also takes string_views, so lookups need no copy.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Vocab = std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>>;

// The two large tables of the model, taken from the file as it streams by rather than kept as
// JSON values (a real vocabulary has 262,144 tokens and half a million merges).
struct BpeTables {
  std::optional<Vocab> vocab;                                              // "vocab", an object
  std::optional<std::vector<std::pair<std::string, std::string>>> merges;  // "merges", a list
};

class Bpe {
 public:
  // Scratch space of one caller, reused from word to word.
  struct Workspace {
    struct Symbol {
      uint32_t id;
      int32_t prev;
      int32_t next;
      bool removed;
    };
    struct Candidate {
      uint32_t rank;
      uint32_t pos;
      uint32_t new_id;
    };
    std::vector<Symbol> symbols;
    std::vector<Candidate> heap;
    std::string piece;
  };

  // Builds the model from the "model" object of tokenizer.json (without its tables) and the
  // tables. Errors: a text naming the field that is missing, malformed or unsupported, or the
  // merge that names a token the vocabulary lacks.
  static Reasoned<Bpe> from_json(const nlohmann::json& model, BpeTables tables);

  // Appends the ids of one word to `out`. An empty word gives nothing. Errors: a character
  // that has no token, no byte tokens and no unknown token to stand for it.
  Reasoned<void> tokenize(std::string_view word, Workspace& ws, std::vector<uint32_t>& out) const;

  // The vocabulary's id of `token`, or nullopt.
  std::optional<uint32_t> token_to_id(std::string_view token) const;

 private:
  // Merge ranks keyed by the pair of ids, in one open-addressing table: the real vocabularies
  // have hundreds of thousands of merges, and a node per merge would double the memory.
  class MergeTable {
   public:
    struct Merge {
      uint32_t rank;
      uint32_t new_id;
    };
    void reserve(size_t count);
    // A later merge of the same pair replaces the earlier one.
    void insert(uint32_t left, uint32_t right, Merge merge);
    const Merge* find(uint32_t left, uint32_t right) const;

   private:
    struct Slot {
      uint64_t key;
      Merge merge;  // rank kEmpty marks a free slot
    };
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static size_t hash(uint64_t key);
    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t size_ = 0;
  };

  void merge_all(Workspace& ws) const;

  Vocab vocab_;
  MergeTable merges_;
  std::optional<std::string> unk_token_;
  std::string continuing_subword_prefix_;
  std::string end_of_word_suffix_;
  bool fuse_unk_ = false;
  bool byte_fallback_ = false;
  bool ignore_merges_ = false;
  std::optional<uint32_t> unk_id_;
  // The ids of the tokens "<0x00>" to "<0xFF>" that the vocabulary has.
  std::array<std::optional<uint32_t>, 256> byte_ids_{};
};

}  // namespace lumetra::tokenizer
