// The pre-tokenizer of tokenizer.json: the splitting of normalized text into the words the model
// encodes one by one (Metaspace, Split, ByteLevel, Whitespace, WhitespaceSplit, Sequences).
// Thread contract: immutable after loading; apply() may run on many threads at once.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/failure.h"

namespace lumetra::tokenizer {

// A stretch of text on its way to the model.
struct Piece {
  std::string text;
  // Whether the piece begins where the whole input began (Metaspace's "first" scheme).
  bool at_start = false;
};

// How a split keeps the matches of its pattern.
enum class SplitBehavior { kRemoved, kIsolated, kMergedWithPrevious, kMergedWithNext, kContiguous };

class PreTokenizer {
 public:
  // Builds the pre-tokenizer from its JSON value; null gives one that keeps each piece whole.
  // Errors: a text naming the pre-tokenizer type or field that is unsupported or malformed.
  static Reasoned<PreTokenizer> from_json(const nlohmann::json& value);

  // Replaces `pieces` by the words they split into; empty words are dropped.
  void apply(std::vector<Piece>& pieces) const;

 private:
  struct Step {
    enum class Kind { kMetaspace, kSplit, kByteLevel, kWhitespace, kWhitespaceSplit };
    explicit Step(Kind k) : kind(k) {}
    Kind kind;
    std::string pattern;  // kSplit: the text matched; kMetaspace: the replacement character
    SplitBehavior behavior = SplitBehavior::kRemoved;
    bool invert = false;
    enum class Prepend { kAlways, kNever, kFirst } prepend = Prepend::kAlways;
    bool split = true;              // kMetaspace
    bool add_prefix_space = false;  // kByteLevel
    bool use_regex = true;          // kByteLevel
  };
  static Reasoned<void> add_steps(const nlohmann::json& value, std::vector<Step>& steps);
  static void apply_step(const Step& step, std::vector<Piece>& pieces);

  std::vector<Step> steps_;
};

}  // namespace lumetra::tokenizer
