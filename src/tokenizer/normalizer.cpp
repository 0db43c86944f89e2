/*
 * Turns the JSON description of a normalizer into a flat list of steps and runs text through them.
 * from_json calls add_steps, which recurses through Sequences and appends one Step per concrete
 * normalizer in document order. apply then rewrites the text step by step, each step receiving the
 * result of the one before. Unsupported types and malformed fields are refused while loading, so
 * apply has no error result. replace_all also serves the pre-tokenizer.
 */
#include "tokenizer/normalizer.h"

#include "base/result.h"
#include "tokenizer/json_fields.h"

namespace lumetra::tokenizer {

namespace {

using json_fields::Json;

// The text of a pattern object {"String": "..."}; a Regex pattern is refused by name.
Reasoned<std::string> string_pattern(const Json& component, const std::string& where) {
  const Json& pattern = *LM_TRY(json_fields::required(component, "pattern", where));
  if (pattern.is_object() && pattern.contains("Regex")) {
    return tl::unexpected(where + ": Regex patterns are not supported");
  }
  // A pattern that is not an object, such as a bare string, is reported here as a missing
  // "String".
  std::string text = LM_TRY(json_fields::string(pattern, "String", where + " pattern"));
  // An empty pattern would match again and again at the same position, and replace_all would never
  // end.
  if (text.empty()) return tl::unexpected(where + ": the pattern is empty");
  return text;
}

std::string_view trim_whitespace(std::string_view text, bool left, bool right) {
  if (left) {
    while (!text.empty()) {
      const auto d = unicode::decode(text, 0);
      if (!unicode::is_whitespace(d.code_point)) break;
      text.remove_prefix(d.length);
    }
  }
  if (right) {
    while (!text.empty()) {
      // Steps back over continuation bytes, whose top bits are 10, to the lead byte of the last
      // character. For U+3000, stored as E3 80 80, start moves back two bytes and the three are
      // removed together.
      size_t start = text.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
      if (!unicode::is_whitespace(unicode::decode(text, start).code_point)) break;
      text.remove_suffix(text.size() - start);
    }
  }
  return text;
}

}  // namespace

std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // The search resumes behind the match in the original text, so inserted text is not searched
  // again: "aaa" with "aa" replaced by "b" gives "ba".
  for (size_t at; (at = text.find(pattern, from)) != std::string_view::npos;
       from = at + pattern.size()) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
  }
  out.append(text.substr(from));
  return out;
}

Reasoned<Normalizer> Normalizer::from_json(const Json& value) {
  Normalizer normalizer;
  LM_TRY(add_steps(value, normalizer.steps_));
  return normalizer;
}

Reasoned<void> Normalizer::add_steps(const Json& value, std::vector<Step>& steps) {
  // A null adds no step, whether it is the whole value or an entry of a Sequence.
  if (value.is_null()) return {};
  const std::string type = LM_TRY(json_fields::string(value, "type", "normalizer"));
  const std::string where = "normalizer " + type;
  if (type == "Sequence") {
    const Json& list = *LM_TRY(json_fields::required(value, "normalizers", where));
    if (!list.is_array()) return tl::unexpected(where + ": \"normalizers\" must be a list");
    for (const Json& item : list) LM_TRY(add_steps(item, steps));
  } else if (type == "Replace") {
    Step step{Step::Kind::kReplace};
    step.pattern = LM_TRY(string_pattern(value, where));
    step.content = LM_TRY(json_fields::string(value, "content", where));
    steps.push_back(std::move(step));
  } else if (type == "Prepend") {
    Step step{Step::Kind::kPrepend};
    step.content = LM_TRY(json_fields::string(value, "prepend", where));
    steps.push_back(std::move(step));
  } else if (type == "NFC" || type == "NFD" || type == "NFKC" || type == "NFKD") {
    Step step{Step::Kind::kUnicode};
    step.form = type == "NFC"    ? unicode::Form::kNfc
                : type == "NFD"  ? unicode::Form::kNfd
                : type == "NFKC" ? unicode::Form::kNfkc
                                 : unicode::Form::kNfkd;
    steps.push_back(std::move(step));
  } else if (type == "Lowercase") {
    steps.push_back(Step{Step::Kind::kLowercase});
  } else if (type == "Strip") {
    Step step{Step::Kind::kStrip};
    // An absent or null flag means true, unlike the false that a new Step starts with, so a bare
    // Strip trims both ends.
    step.strip_left = LM_TRY(json_fields::optional_bool(value, "strip_left", where)).value_or(true);
    step.strip_right =
        LM_TRY(json_fields::optional_bool(value, "strip_right", where)).value_or(true);
    steps.push_back(std::move(step));
  } else {
    return tl::unexpected("unsupported normalizer \"" + type + "\"");
  }
  return {};
}

std::string Normalizer::apply(std::string text) const {
  // Order matters: on " a", Strip and then Prepend "_" gives "_a", while the reverse order gives
  // "_ a".
  for (const Step& step : steps_) {
    switch (step.kind) {
      case Step::Kind::kReplace:
        if (text.find(step.pattern) != std::string::npos) {
          text = replace_all(text, step.pattern, step.content);
        }
        break;
      case Step::Kind::kPrepend:
        // An empty piece stays empty, so no prefix appears from nothing.
        if (!text.empty()) text.insert(0, step.content);
        break;
      case Step::Kind::kUnicode:
        text = unicode::normalize(text, step.form);
        break;
      case Step::Kind::kLowercase:
        text = unicode::lowercase(text);
        break;
      case Step::Kind::kStrip:
        // trim_whitespace returns a view into text, so the bytes are copied into a new string
        // before text is replaced.
        text = std::string(trim_whitespace(text, step.strip_left, step.strip_right));
        break;
    }
  }
  return text;
}

}  // namespace lumetra::tokenizer
