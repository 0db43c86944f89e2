// The normalizer of tokenizer.json: the rewriting of text before it is split into words
// (Replace, Prepend, the Unicode normal forms, Lowercase, Strip, and Sequences of them).
// Thread contract: immutable after loading; apply() may run on many threads at once.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/failure.h"
#include "tokenizer/unicode.h"

namespace lumetra::tokenizer {

class Normalizer {
 public:
  // Builds the normalizer from its JSON value; null gives one that changes nothing. Errors: a
  // text naming the normalizer type or field that is unsupported or malformed.
  static Reasoned<Normalizer> from_json(const nlohmann::json& value);

  // `text` (well-formed UTF-8) normalized.
  std::string apply(std::string text) const;

 private:
  struct Step {
    enum class Kind { kReplace, kPrepend, kUnicode, kLowercase, kStrip };
    explicit Step(Kind k) : kind(k) {}
    Kind kind;
    std::string pattern;  // kReplace: the text replaced
    std::string content;  // kReplace: its replacement; kPrepend: the prefix
    unicode::Form form = unicode::Form::kNfc;
    bool strip_left = false;
    bool strip_right = false;
  };
  static Reasoned<void> add_steps(const nlohmann::json& value, std::vector<Step>& steps);

  std::vector<Step> steps_;
};

// Replaces every occurrence of `pattern` (not empty) in `text`, scanning left to right.
std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement);

}  // namespace lumetra::tokenizer
