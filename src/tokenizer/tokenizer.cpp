/*
 * Loads a tokenizer.json into one Impl and turns a text into ids with it. Loading reads the
 * document, builds the model, normalizer, pre-tokenizer, template, truncation and padding, then
 * registers the added tokens, which need the finished model and normalizer. Encoding cuts the
 * repaired text at the raw added tokens, sends the stretches between them through encode_text(),
 * and then truncates, frames and pads the ids in that order. Impl does not change once it is
 * built, and the scratch state of an encode lives on the caller's stack.
 */
#include "tokenizer/tokenizer.h"

#include <exception>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/result.h"
#include "tokenizer/added_tokens.h"
#include "tokenizer/bpe.h"
#include "tokenizer/document_reader.h"
#include "tokenizer/json_fields.h"
#include "tokenizer/normalizer.h"
#include "tokenizer/pre_tokenizer.h"
#include "tokenizer/unicode.h"

namespace lumetra::tokenizer {

namespace {

using json_fields::Json;

// One element of the post-processor's template: fixed ids, or the encoded text.
struct TemplateItem {
  std::vector<uint32_t> ids;
  // When set, `ids` stays empty and encode() puts the text's ids here.
  bool sequence = false;
};

struct Truncation {
  // Counts the template's own ids too when encode() adds them.
  size_t max_length = 0;
  bool keep_end = false;     // direction "Left": the first ids go
  bool only_second = false;  // strategy "OnlySecond", which a single text cannot satisfy
};

struct Padding {
  std::optional<size_t> fixed_length;  // strategy {"Fixed": n}; else the text's own length
  // A zero in the file becomes nullopt, because encode() takes a remainder by this value.
  std::optional<size_t> multiple_of;
  bool at_start = false;  // direction "Left"
  uint32_t pad_id = 0;
};

// Reads the added tokens in file order. An absent or null list gives none, and an entry with a bad
// field fails the whole load.
Reasoned<std::vector<AddedToken>> parse_added_tokens(const Json& root) {
  std::vector<AddedToken> tokens;
  const auto it = root.find("added_tokens");
  if (it == root.end() || it->is_null()) return tokens;
  if (!it->is_array()) return tl::unexpected(std::string("added_tokens must be a list"));
  for (const Json& item : *it) {
    constexpr std::string_view kWhere = "added_tokens";
    AddedToken token;
    // Read before the id so that an error about the id can quote the content.
    token.content = LM_TRY(json_fields::string(item, "content", kWhere));
    const Json* id = LM_TRY(json_fields::required(item, "id", kWhere));
    token.id = LM_TRY(json_fields::id(*id, "added token \"" + token.content + "\""));
    token.single_word =
        LM_TRY(json_fields::optional_bool(item, "single_word", kWhere)).value_or(false);
    token.lstrip = LM_TRY(json_fields::optional_bool(item, "lstrip", kWhere)).value_or(false);
    token.rstrip = LM_TRY(json_fields::optional_bool(item, "rstrip", kWhere)).value_or(false);
    token.special = LM_TRY(json_fields::optional_bool(item, "special", kWhere)).value_or(false);
    // Without the field, a special token is matched in the raw input and an ordinary one in
    // normalized text.
    token.normalized =
        LM_TRY(json_fields::optional_bool(item, "normalized", kWhere)).value_or(!token.special);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Turns the "single" template into a list of items. Null and ByteLevel both give an empty list,
// which encode() takes to mean that there is nothing to frame.
Reasoned<std::vector<TemplateItem>> parse_post_processor(const Json& value) {
  std::vector<TemplateItem> items;
  if (value.is_null()) return items;
  const std::string type = LM_TRY(json_fields::string(value, "type", "post_processor"));
  // The byte-level post-processor only moves offsets; the ids stay as they are.
  if (type == "ByteLevel") return items;
  if (type != "TemplateProcessing") {
    return tl::unexpected("unsupported post_processor \"" + type + "\"");
  }
  const std::string where = "post_processor TemplateProcessing";
  const Json& single = *LM_TRY(json_fields::required(value, "single", where));
  const Json* specials = LM_TRY(json_fields::required(value, "special_tokens", where));
  if (!single.is_array()) return tl::unexpected(where + ": \"single\" must be a list");
  for (const Json& piece : single) {
    TemplateItem item;
    if (piece.is_object() && piece.contains("Sequence")) {
      const std::string id = LM_TRY(json_fields::string(piece["Sequence"], "id", where));
      // encode() has one text, which is sequence A, so a template asking for another sequence is
      // refused at load time.
      if (id != "A") {
        return tl::unexpected(where + ": the single template uses sequence \"" + id + "\"");
      }
      item.sequence = true;
    } else if (piece.is_object() && piece.contains("SpecialToken")) {
      const std::string name = LM_TRY(json_fields::string(piece["SpecialToken"], "id", where));
      // find() gives end() on a value that is not an object, so a malformed special_tokens also
      // ends in the error below.
      const auto special = specials->find(name);
      if (special == specials->end()) {
        return tl::unexpected(where + ": special token \"" + name + "\" is not defined");
      }
      const Json& ids = *LM_TRY(json_fields::required(*special, "ids", where));
      if (!ids.is_array())
        return tl::unexpected(where + ": the ids of \"" + name + "\" must be a list");
      // One special token may stand for several ids, which is why the template's size is counted
      // in ids and not in items.
      for (const Json& id : ids) item.ids.push_back(LM_TRY(json_fields::id(id, where)));
    } else {
      return tl::unexpected(where + ": a template piece is neither Sequence nor SpecialToken");
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Null means that no limit applies. The defaults are "Right" and "LongestFirst"; other spellings
// are errors rather than falling back to these.
Reasoned<std::optional<Truncation>> parse_truncation(const Json& value) {
  if (value.is_null()) return std::nullopt;
  constexpr std::string_view kWhere = "truncation";
  Truncation truncation;
  truncation.max_length = LM_TRY(json_fields::uint(value, "max_length", kWhere));
  const auto direction =
      LM_TRY(json_fields::optional_string(value, "direction", kWhere)).value_or("Right");
  if (direction != "Right" && direction != "Left") {
    return tl::unexpected("truncation: unknown direction \"" + direction + "\"");
  }
  truncation.keep_end = direction == "Left";
  const auto strategy =
      LM_TRY(json_fields::optional_string(value, "strategy", kWhere)).value_or("LongestFirst");
  if (strategy != "LongestFirst" && strategy != "OnlyFirst" && strategy != "OnlySecond") {
    return tl::unexpected("truncation: unknown strategy \"" + strategy + "\"");
  }
  // LongestFirst and OnlyFirst cut a single text alike, so just this one strategy has to be
  // remembered.
  truncation.only_second = strategy == "OnlySecond";
  return truncation;
}

Reasoned<std::optional<Padding>> parse_padding(const Json& value) {
  if (value.is_null()) return std::nullopt;
  constexpr std::string_view kWhere = "padding";
  Padding padding;
  const Json& strategy = *LM_TRY(json_fields::required(value, "strategy", kWhere));
  // The strategy is either an object such as {"Fixed": 6} or the string "BatchLongest". An object
  // without "Fixed" compares unequal to the string and is rejected with its JSON in the message.
  if (strategy.is_object() && strategy.contains("Fixed")) {
    padding.fixed_length = LM_TRY(json_fields::uint(strategy, "Fixed", kWhere));
  } else if (strategy != "BatchLongest") {
    return tl::unexpected(std::string("padding: unknown strategy ") + strategy.dump());
  }
  const auto direction =
      LM_TRY(json_fields::optional_string(value, "direction", kWhere)).value_or("Right");
  if (direction != "Right" && direction != "Left") {
    return tl::unexpected("padding: unknown direction \"" + direction + "\"");
  }
  padding.at_start = direction == "Left";
  padding.multiple_of = LM_TRY(json_fields::optional_uint(value, "pad_to_multiple_of", kWhere));
  // Zero is taken as no rounding; kept, it would make encode() divide by zero.
  if (padding.multiple_of == 0u) padding.multiple_of.reset();
  if (const auto pad_id = LM_TRY(json_fields::optional_uint(value, "pad_id", kWhere))) {
    // The range is checked before the cast, which would otherwise drop the high bits and pad with
    // a different id.
    if (*pad_id > UINT32_MAX) return tl::unexpected(std::string("padding: pad_id is too large"));
    padding.pad_id = static_cast<uint32_t>(*pad_id);
  }
  return padding;
}

}  // namespace

// The whole loaded state. from_json() fills it, and after that it is reached through a pointer to
// const, which is what lets several threads encode at once.
struct Tokenizer::Impl {
  AddedTokenMatcher raw_tokens;         // matched in the input
  AddedTokenMatcher normalized_tokens;  // matched in normalized text
  // The equal_to<> comparison goes with a hash that takes views, so token_to_id() can look up a
  // string_view without building a string.
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> added_ids;
  Normalizer normalizer;
  PreTokenizer pre_tokenizer;
  Bpe model;
  std::vector<TemplateItem> single_template;
  // The sum of the `ids` sizes in single_template, kept so that encode() need not count again.
  size_t template_special_count = 0;
  std::optional<Truncation> truncation;
  std::optional<Padding> padding;

  // The model's ids for one stretch of text between added tokens.
  Reasoned<void> encode_text(std::string_view text, bool at_start, Bpe::Workspace& ws,
                             std::vector<uint32_t>& out) const;
};

Tokenizer::Tokenizer(std::unique_ptr<const Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here because the header only declares Impl, and
// unique_ptr needs the complete type to delete it.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Reasoned<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return tl::unexpected("cannot read " + path.string() + ": " + text.error().message());
  return from_json(*text);
}

Reasoned<Tokenizer> Tokenizer::from_json(std::string_view json_text) {
  BpeTables tables;
  const Json root = LM_TRY(read_document(json_text, tables));
  if (!root.is_object()) return tl::unexpected(std::string("tokenizer.json is not a JSON object"));

  auto impl = std::make_unique<Impl>();
  // The lambda returns a reference, so an absent field needs a null that outlives the call. Absent
  // and null fields are thereby treated alike.
  static const Json kNull;
  const auto field = [&root](const char* name) -> const Json& {
    auto it = root.find(name);
    return it == root.end() ? kNull : *it;
  };
  const Json& model = field("model");
  if (model.is_null()) return tl::unexpected(std::string("tokenizer.json has no model"));
  const std::string model_type = LM_TRY(json_fields::string(model, "type", "model"));
  if (model_type != "BPE") return tl::unexpected("unsupported model \"" + model_type + "\"");
  impl->model = LM_TRY(Bpe::from_json(model, std::move(tables)));
  impl->normalizer = LM_TRY(Normalizer::from_json(field("normalizer")));
  impl->pre_tokenizer = LM_TRY(PreTokenizer::from_json(field("pre_tokenizer")));
  impl->single_template = LM_TRY(parse_post_processor(field("post_processor")));
  for (const TemplateItem& item : impl->single_template) {
    impl->template_special_count += item.ids.size();
  }
  impl->truncation = LM_TRY(parse_truncation(field("truncation")));
  impl->padding = LM_TRY(parse_padding(field("padding")));

  // Runs last: it looks tokens up in the model and normalizes their contents, so both must be in
  // place.
  for (AddedToken& token : LM_TRY(parse_added_tokens(root))) {
    // A token the vocabulary also has keeps the vocabulary's id.
    if (auto id = impl->model.token_to_id(token.content)) token.id = *id;
    // emplace() keeps the first id when the same content is listed twice.
    impl->added_ids.emplace(token.content, token.id);
    if (token.normalized) {
      // The content goes through the same normalizer as the text it is sought in. With a Lowercase
      // normalizer "HeLLo" is stored as "hello" and so matches the input "HELLO".
      impl->normalized_tokens.add(impl->normalizer.apply(unicode::repair_utf8(token.content)),
                                  token);
    } else {
      impl->raw_tokens.add(token.content, token);
    }
  }
  return Tokenizer(std::move(impl));
}

Reasoned<void> Tokenizer::Impl::encode_text(std::string_view text, bool at_start,
                                            Bpe::Workspace& ws, std::vector<uint32_t>& out) const {
  // Normalization comes first, so the offsets of the segments below refer to `normalized` and not
  // to `text`.
  const std::string normalized = normalizer.apply(std::string(text));
  std::vector<Piece> pieces;
  if (normalized_tokens.empty()) {
    pieces.push_back({normalized, at_start});
  } else {
    for (const auto& segment : normalized_tokens.split(normalized)) {
      if (segment.id) {
        // Words gathered so far come before the token.
        pre_tokenizer.apply(pieces);
        // tokenize() appends to `out`, so the gathered words must be encoded before the token's id
        // is pushed, or the ids would leave text order.
        for (const Piece& piece : pieces) LM_TRY(model.tokenize(piece.text, ws, out));
        pieces.clear();
        out.push_back(*segment.id);
        continue;
      }
      // A piece starts the input only if this stretch did and nothing precedes the piece within
      // it; text after a token has begin > 0.
      pieces.push_back({normalized.substr(segment.begin, segment.end - segment.begin),
                        at_start && segment.begin == 0});
    }
  }
  // Encodes what follows the last token, or the whole text when no token split it.
  pre_tokenizer.apply(pieces);
  for (const Piece& piece : pieces) LM_TRY(model.tokenize(piece.text, ws, out));
  return {};
}

Reasoned<std::vector<uint32_t>> Tokenizer::encode(std::string_view text,
                                                  bool add_special_tokens) const {
  const Impl& impl = *impl_;
  // Text from files is not always UTF-8; bad bytes become U+FFFD rather than failing the text.
  std::string repaired;
  if (!unicode::is_valid_utf8(text)) {
    repaired = unicode::repair_utf8(text);
    // `repaired` is declared outside the block so that this view stays valid for the rest of the
    // function.
    text = repaired;
  }

  std::vector<uint32_t> ids;
  Bpe::Workspace ws;
  try {
    // Raw tokens are cut out before normalization, so their spelling must match the input itself.
    for (const auto& segment : impl.raw_tokens.split(text)) {
      if (segment.id) {
        ids.push_back(*segment.id);
      } else {
        LM_TRY(impl.encode_text(text.substr(segment.begin, segment.end - segment.begin),
                                segment.begin == 0, ws, ids));
      }
    }
  } catch (const std::bad_alloc&) {
    return tl::unexpected(std::string("out of memory while encoding a text"));
  }

  const bool add_template = add_special_tokens && !impl.single_template.empty();
  if (impl.truncation) {
    // With a limit of 4 and two template ids, 2 ids are left for the text. With a limit of 1,
    // std::min subtracts 1 and gives 0 instead of wrapping the unsigned value.
    size_t max_length = impl.truncation->max_length;
    if (add_template) {
      // Room for the template's own tokens; when they alone exceed the limit, no text is kept.
      max_length -= std::min(max_length, impl.template_special_count);
    }
    if (ids.size() > max_length) {
      // Fails only if ids must go and there was room for some; when the room is 0 the text is
      // dropped without an error.
      if (impl.truncation->only_second && max_length > 0) {
        return tl::unexpected(std::string(
            "truncation strategy OnlySecond needs a second text, and only one was given"));
      }
      if (impl.truncation->keep_end) {
        // Drops the front and keeps the last max_length ids.
        ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(max_length));
      } else {
        ids.resize(max_length);
      }
    }
  }

  if (add_template) {
    std::vector<uint32_t> framed;
    framed.reserve(ids.size() + impl.template_special_count);
    for (const TemplateItem& item : impl.single_template) {
      if (item.sequence) {
        framed.insert(framed.end(), ids.begin(), ids.end());
      } else {
        framed.insert(framed.end(), item.ids.begin(), item.ids.end());
      }
    }
    ids = std::move(framed);
  }

  // Padding comes after framing, so the template's ids count towards the target.
  if (impl.padding) {
    size_t target = impl.padding->fixed_length.value_or(ids.size());
    // For 5 ids and a multiple of 4, the remainder 1 raises the target to 5 + 4 - 1 = 8. A fixed
    // length of 6 is rounded up to 8 in the same way.
    if (const auto multiple = impl.padding->multiple_of; multiple && target % *multiple != 0) {
      target += *multiple - target % *multiple;
    }
    // A text already longer than the target is left as it is; only truncation shortens.
    if (ids.size() < target) {
      ids.insert(impl.padding->at_start ? ids.begin() : ids.end(), target - ids.size(),
                 impl.padding->pad_id);
    }
  }
  return ids;
}

// Added tokens are asked first. The text is looked up as given, without normalization.
std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  if (auto it = impl_->added_ids.find(token); it != impl_->added_ids.end()) return it->second;
  return impl_->model.token_to_id(token);
}

}  // namespace lumetra::tokenizer
