/*
 * Cuts pieces of text into smaller ones by a list of steps read from JSON. add_steps flattens
 * nested Sequences into that list and checks the fields; apply runs the steps in order, each
 * replacing the whole vector of pieces. Within a cutting step the text is first described as spans
 * or ranges of byte offsets, apply_behavior decides which separators are kept and where they
 * attach, and cut builds the new pieces. The at_start flag passes on only to a part that begins at
 * offset 0 of its piece.
 */
#include "tokenizer/pre_tokenizer.h"

#include <algorithm>
#include <array>

#include "base/result.h"
#include "tokenizer/json_fields.h"
#include "tokenizer/normalizer.h"
#include "tokenizer/unicode.h"

namespace lumetra::tokenizer {

namespace {

using json_fields::Json;

// A stretch [begin, end) of a piece's text and whether it is a match of the split pattern.
struct Span {
  size_t begin;
  size_t end;
  // A Split step with invert flips this after the search, so it then marks the text between the
  // occurrences.
  bool match;
};

// Every occurrence of `pattern` in `text` and the stretches between them, in order.
std::vector<Span> literal_spans(std::string_view text, std::string_view pattern) {
  // The spans cover the text without gaps or empty entries: "a--b" split at "-" gives [0,1),
  // [1,2), [2,3) and [3,4), the middle two being matches. The pattern must not be empty, or the
  // search would stop advancing.
  std::vector<Span> spans;
  size_t from = 0;
  for (size_t at; (at = text.find(pattern, from)) != std::string_view::npos;
       from = at + pattern.size()) {
    if (at > from) spans.push_back({from, at, false});
    spans.push_back({at, at + pattern.size(), true});
  }
  if (from < text.size()) spans.push_back({from, text.size(), false});
  return spans;
}

// Each whitespace character as a match of its own.
std::vector<Span> whitespace_spans(std::string_view text) {
  std::vector<Span> spans;
  size_t from = 0;
  for (size_t pos = 0; pos < text.size();) {
    const auto d = unicode::decode(text, pos);
    if (unicode::is_whitespace(d.code_point)) {
      if (pos > from) spans.push_back({from, pos, false});
      spans.push_back({pos, pos + d.length, true});
      from = pos + d.length;
    }
    pos += d.length;
  }
  if (from < text.size()) spans.push_back({from, text.size(), false});
  return spans;
}

// The stretches a split keeps, as [begin, end) ranges.
std::vector<std::pair<size_t, size_t>> apply_behavior(const std::vector<Span>& spans,
                                                      SplitBehavior behavior) {
  // For "a--b" split at "-", kRemoved gives a, b; kIsolated gives a, -, -, b; kContiguous gives a,
  // --, b; kMergedWithPrevious gives a-, -, b; and kMergedWithNext gives a, -, -b.
  std::vector<std::pair<size_t, size_t>> kept;
  bool previous_match = false;
  switch (behavior) {
    case SplitBehavior::kRemoved:
      for (const Span& s : spans) {
        if (!s.match) kept.emplace_back(s.begin, s.end);
      }
      break;
    case SplitBehavior::kIsolated:
      for (const Span& s : spans) kept.emplace_back(s.begin, s.end);
      break;
    case SplitBehavior::kContiguous:
      for (const Span& s : spans) {
        if (!kept.empty() && s.match && previous_match) {
          kept.back().second = s.end;
        } else {
          kept.emplace_back(s.begin, s.end);
        }
        previous_match = s.match;
      }
      break;
    case SplitBehavior::kMergedWithPrevious:
      for (const Span& s : spans) {
        // A match joins the range before it only if that one did not end in a match, so of several
        // in a row just the first attaches. A leading match has nothing before it and becomes a
        // range of its own.
        if (!kept.empty() && s.match && !previous_match) {
          kept.back().second = s.end;
        } else {
          kept.emplace_back(s.begin, s.end);
        }
        previous_match = s.match;
      }
      break;
    case SplitBehavior::kMergedWithNext:
      // Walking backwards lets a match extend the stretch after it, which is already in kept, by
      // moving its start. The ranges come out last to first, hence the final reversal.
      for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        if (!kept.empty() && it->match && !previous_match) {
          kept.back().first = it->begin;
        } else {
          kept.emplace_back(it->begin, it->end);
        }
        previous_match = it->match;
      }
      std::reverse(kept.begin(), kept.end());
      break;
  }
  return kept;
}

// Cuts `piece` into the given ranges and appends the non-empty ones to `out`.
void cut(Piece&& piece, const std::vector<std::pair<size_t, size_t>>& ranges,
         std::vector<Piece>& out) {
  // A single range over the whole text needs no copy: the piece moves on with its at_start flag
  // unchanged.
  if (ranges.size() == 1 && ranges[0].first == 0 && ranges[0].second == piece.text.size()) {
    if (!piece.text.empty()) out.push_back(std::move(piece));
    return;
  }
  for (const auto& [begin, end] : ranges) {
    if (end > begin) {
      // If a leading separator was dropped, no range begins at 0 and none of the parts is marked
      // as the start.
      out.push_back({piece.text.substr(begin, end - begin), piece.at_start && begin == 0});
    }
  }
}

// The word boundaries of byte-level BPE models, in order of preference at each position:
// an apostrophe contraction ('s 't 're 've 'm 'll 'd), an optional space and a run of
// letters, of digits or of other symbols, then whitespace, where a run followed by a
// non-space leaves its last character to start the next word.
std::vector<std::pair<size_t, size_t>> byte_level_words(std::string_view text) {
  struct Char {
    char32_t cp;
    size_t offset;
  };
  std::vector<Char> chars;
  chars.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto d = unicode::decode(text, pos);
    chars.push_back({d.code_point, pos});
    pos += d.length;
  }
  const size_t n = chars.size();
  // Index n maps to the text size, so the last word needs no special case.
  const auto offset = [&](size_t i) { return i < n ? chars[i].offset : text.size(); };
  enum class Class { kLetter, kNumber, kSpace, kOther };
  const auto class_of = [&](size_t i) {
    const char32_t cp = chars[i].cp;
    if (unicode::is_letter(cp)) return Class::kLetter;
    if (unicode::is_number(cp)) return Class::kNumber;
    if (unicode::is_whitespace(cp)) return Class::kSpace;
    return Class::kOther;
  };

  std::vector<std::pair<size_t, size_t>> words;
  for (size_t i = 0; i < n;) {
    size_t end = i;
    const char32_t c = chars[i].cp;
    // Contractions are tested only where a word starts, and in lower case only: "don't" gives
    // "don" and "'t", but in "!'s" the apostrophe belongs to the symbol run, giving "!'" and "s".
    if (c == '\'' && i + 1 < n) {
      const char32_t c1 = chars[i + 1].cp;
      const char32_t c2 = i + 2 < n ? chars[i + 2].cp : 0;
      if (c1 == 's' || c1 == 't' || c1 == 'm' || c1 == 'd') {
        end = i + 2;
      } else if ((c1 == 'r' && c2 == 'e') || (c1 == 'v' && c2 == 'e') || (c1 == 'l' && c2 == 'l')) {
        end = i + 3;
      }
    }
    if (end == i) {
      // k skips one plain space, which then belongs to the word after it; a tab is not taken
      // along. If more whitespace follows the space, the class is kSpace and the whole run is
      // handled below.
      const size_t k = (c == ' ' && i + 1 < n) ? i + 1 : i;
      const Class cls = class_of(k);
      if (cls != Class::kSpace) {
        end = k + 1;
        while (end < n && class_of(end) == cls) ++end;
      } else {
        end = i + 1;
        while (end < n && class_of(end) == Class::kSpace) ++end;
        // For "  a" the run of two spaces gives back its last one, so the words are " " and " a".
        // A single whitespace character is kept, since giving it back would leave an empty word
        // and no progress. A run that ends the text stays whole.
        if (end < n && end - i >= 2) --end;
      }
    }
    words.emplace_back(offset(i), offset(end));
    i = end;
  }
  return words;
}

// Runs of word characters and runs of other non-space characters; whitespace is dropped.
std::vector<std::pair<size_t, size_t>> whitespace_words(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> words;
  enum class Class { kNone, kWord, kSymbol };
  Class current = Class::kNone;
  for (size_t pos = 0; pos < text.size();) {
    const auto d = unicode::decode(text, pos);
    const Class cls = unicode::is_whitespace(d.code_point)  ? Class::kNone
                      : unicode::is_word_char(d.code_point) ? Class::kWord
                                                            : Class::kSymbol;
    if (cls != Class::kNone) {
      if (cls == current) {
        words.back().second = pos + d.length;
      } else {
        words.emplace_back(pos, pos + d.length);
      }
    }
    // Whitespace resets this to kNone, so "ab cd" gives two words. It also means that an equal
    // class above has an entry in words to extend: "a.b!!" gives a, ., b and !!.
    current = cls;
    pos += d.length;
  }
  return words;
}

// The printable character standing for each byte in byte-level vocabularies: printable Latin-1
// bytes stand for themselves, the others for the code points from U+0100 on, in byte order.
const std::array<std::string, 256>& byte_chars() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      // Bytes 0x00 to 0x20, 0x7F to 0xA0 and 0xAD fall outside this set, and next advances only
      // for them. A space, the 33rd of these, becomes U+0120, and 0x7F becomes U+0121.
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
      unicode::append_utf8(t[static_cast<size_t>(b)],
                           printable ? static_cast<char32_t>(b) : next++);
    }
    return t;
  }();
  return table;
}

Reasoned<SplitBehavior> parse_behavior(const std::string& text, const std::string& where) {
  if (text == "Removed") return SplitBehavior::kRemoved;
  if (text == "Isolated") return SplitBehavior::kIsolated;
  if (text == "MergedWithPrevious") return SplitBehavior::kMergedWithPrevious;
  if (text == "MergedWithNext") return SplitBehavior::kMergedWithNext;
  if (text == "Contiguous") return SplitBehavior::kContiguous;
  return tl::unexpected(where + ": unknown behavior \"" + text + "\"");
}

}  // namespace

Reasoned<PreTokenizer> PreTokenizer::from_json(const Json& value) {
  PreTokenizer pre_tokenizer;
  LM_TRY(add_steps(value, pre_tokenizer.steps_));
  return pre_tokenizer;
}

Reasoned<void> PreTokenizer::add_steps(const Json& value, std::vector<Step>& steps) {
  if (value.is_null()) return {};
  const std::string type = LM_TRY(json_fields::string(value, "type", "pre_tokenizer"));
  const std::string where = "pre_tokenizer " + type;
  if (type == "Sequence") {
    const Json& list = *LM_TRY(json_fields::required(value, "pretokenizers", where));
    if (!list.is_array()) return tl::unexpected(where + ": \"pretokenizers\" must be a list");
    for (const Json& item : list) LM_TRY(add_steps(item, steps));
  } else if (type == "Metaspace") {
    Step step{Step::Kind::kMetaspace};
    step.pattern = LM_TRY(json_fields::string(value, "replacement", where));
    // decode gives the byte length of the first character, which equals the full size only for a
    // single character; U+2581, for instance, takes three bytes. The empty test comes first, as an
    // empty text has nothing to decode.
    if (step.pattern.empty() || unicode::decode(step.pattern, 0).length != step.pattern.size()) {
      return tl::unexpected(where + ": \"replacement\" must be one character");
    }
    const auto scheme = LM_TRY(json_fields::optional_string(value, "prepend_scheme", where));
    const auto add_prefix_space =
        LM_TRY(json_fields::optional_bool(value, "add_prefix_space", where));
    if (!scheme) {
      step.prepend =
          add_prefix_space.value_or(true) ? Step::Prepend::kAlways : Step::Prepend::kNever;
    } else if (*scheme == "always") {
      step.prepend = Step::Prepend::kAlways;
    } else if (*scheme == "never") {
      step.prepend = Step::Prepend::kNever;
    } else if (*scheme == "first") {
      step.prepend = Step::Prepend::kFirst;
    } else {
      return tl::unexpected(where + ": unknown prepend_scheme \"" + *scheme + "\"");
    }
    // An absent add_prefix_space does not compare equal to false, so it contradicts nothing.
    // Without a scheme, false has already chosen kNever above, so *scheme is read below only when
    // it was given.
    if (add_prefix_space == false && step.prepend != Step::Prepend::kNever) {
      return tl::unexpected(where + ": add_prefix_space false contradicts prepend_scheme \"" +
                            *scheme + "\"");
    }
    step.split = LM_TRY(json_fields::optional_bool(value, "split", where)).value_or(true);
    steps.push_back(std::move(step));
  } else if (type == "Split") {
    Step step{Step::Kind::kSplit};
    const Json& pattern = *LM_TRY(json_fields::required(value, "pattern", where));
    if (pattern.is_object() && pattern.contains("Regex")) {
      return tl::unexpected(where + ": Regex patterns are not supported");
    }
    step.pattern = LM_TRY(json_fields::string(pattern, "String", where + " pattern"));
    if (step.pattern.empty()) return tl::unexpected(where + ": the pattern is empty");
    const std::string behavior = LM_TRY(json_fields::string(value, "behavior", where));
    step.behavior = LM_TRY(parse_behavior(behavior, where));
    step.invert = LM_TRY(json_fields::optional_bool(value, "invert", where)).value_or(false);
    steps.push_back(std::move(step));
  } else if (type == "ByteLevel") {
    Step step{Step::Kind::kByteLevel};
    step.add_prefix_space =
        LM_TRY(json_fields::optional_bool(value, "add_prefix_space", where)).value_or(true);
    step.use_regex = LM_TRY(json_fields::optional_bool(value, "use_regex", where)).value_or(true);
    steps.push_back(std::move(step));
  } else if (type == "Whitespace") {
    steps.push_back(Step{Step::Kind::kWhitespace});
  } else if (type == "WhitespaceSplit") {
    steps.push_back(Step{Step::Kind::kWhitespaceSplit});
  } else {
    return tl::unexpected("unsupported pre_tokenizer \"" + type + "\"");
  }
  return {};
}

void PreTokenizer::apply(std::vector<Piece>& pieces) const {
  for (const Step& step : steps_) apply_step(step, pieces);
}

void PreTokenizer::apply_step(const Step& step, std::vector<Piece>& pieces) {
  std::vector<Piece> out;
  out.reserve(pieces.size());
  for (Piece& piece : pieces) {
    switch (step.kind) {
      case Step::Kind::kMetaspace: {
        // Spaces are replaced before the prefix test, so a piece that began with a space already
        // starts with the replacement and gets no second one. With "_" and kAlways, "a b" becomes
        // "a_b", then "_a_b", and is cut into "_a" and "_b".
        if (piece.text.find(' ') != std::string::npos) {
          piece.text = replace_all(piece.text, " ", step.pattern);
        }
        const bool prepend = !piece.text.starts_with(step.pattern) &&
                             (step.prepend == Step::Prepend::kAlways ||
                              (step.prepend == Step::Prepend::kFirst && piece.at_start));
        if (prepend) piece.text.insert(0, step.pattern);
        if (step.split) {
          // std::move is only a cast here and cut takes an rvalue reference, so piece.text is
          // still intact while the other argument reads it, in whichever order they are evaluated.
          // Taking the piece by value in cut would break this.
          cut(std::move(piece),
              apply_behavior(literal_spans(piece.text, step.pattern),
                             SplitBehavior::kMergedWithNext),
              out);
        } else if (!piece.text.empty()) {
          out.push_back(std::move(piece));
        }
        break;
      }
      case Step::Kind::kSplit: {
        std::vector<Span> spans = literal_spans(piece.text, step.pattern);
        if (step.invert) {
          // With kRemoved, "a-b" split at "-" and inverted keeps just "-".
          for (Span& s : spans) s.match = !s.match;
        }
        cut(std::move(piece), apply_behavior(spans, step.behavior), out);
        break;
      }
      case Step::Kind::kByteLevel:
        // This applies to each piece, whether or not it is at the start of the text.
        if (step.add_prefix_space && !piece.text.starts_with(' ')) {
          piece.text.insert(piece.text.begin(), ' ');
        }
        if (step.use_regex) {
          cut(std::move(piece), byte_level_words(piece.text), out);
        } else if (!piece.text.empty()) {
          out.push_back(std::move(piece));
        }
        break;
      case Step::Kind::kWhitespace:
        cut(std::move(piece), whitespace_words(piece.text), out);
        break;
      case Step::Kind::kWhitespaceSplit:
        cut(std::move(piece), apply_behavior(whitespace_spans(piece.text), SplitBehavior::kRemoved),
            out);
        break;
    }
  }
  if (step.kind == Step::Kind::kByteLevel) {
    // Every word, also those of earlier steps, is spelled in the byte alphabet.
    const auto& chars = byte_chars();
    for (Piece& piece : out) {
      std::string mapped;
      mapped.reserve(piece.text.size() * 2);
      // char may be signed, so without the cast a byte from 0x80 on could index outside the table.
      // The bytes C3 A9 become the two characters U+00C3 and U+00A9.
      for (char c : piece.text) mapped += chars[static_cast<unsigned char>(c)];
      piece.text = std::move(mapped);
    }
  }
  pieces = std::move(out);
}

}  // namespace lumetra::tokenizer
