/*
 * Parses the document through the event interface of nlohmann::json instead of building one
 * complete tree. The parser calls Reader for each value, and mode_ decides where it goes: in kNone
 * it joins the tree under root_, otherwise it feeds the vocabulary or the merge list. stack_ holds
 * the open containers of the tree and key_ the latest member name, so together they tell where the
 * next value belongs. A handler that returns false stops the parse, and read_document then returns
 * the text in error_. The tables are filled during the parse, so a failed read can leave them
 * partly filled.
 */
#include "tokenizer/document_reader.h"

#include <limits>
#include <vector>

namespace lumetra::tokenizer {

namespace {

using Json = nlohmann::json;

// Builds the JSON value of the document, except for the two tables, which it fills directly.
class Reader : public nlohmann::json_sax<Json> {
 public:
  explicit Reader(BpeTables& tables) : tables_(tables) {}

  Json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

  bool null() override { return value(Json()); }
  bool boolean(bool v) override { return value(Json(v)); }
  // The parser reports negative integers here and the others through number_unsigned, so a
  // negative id reaches value() and is refused there.
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    if (mode_ == Mode::kVocab) {
      if (v > std::numeric_limits<uint32_t>::max()) return bad_id();
      // emplace keeps the id already stored when the same token comes twice. key_ can be moved
      // from, because the next member sets it again before it is read.
      tables_.vocab->emplace(std::move(key_), static_cast<uint32_t>(v));
      return true;
    }
    return value(Json(v));
  }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
  bool string(string_t& v) override {
    if (mode_ == Mode::kMerges) return add_merge_text(v);
    if (mode_ == Mode::kMergePair) {
      pair_.push_back(std::move(v));
      return true;
    }
    return value(Json(std::move(v)));
  }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (in_model_table("vocab")) {
      tables_.vocab.emplace();
      mode_ = Mode::kVocab;
      return true;
    }
    return open(Json::object());
  }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    // The vocabulary object was never pushed on stack_, so popping here would close the model
    // object instead.
    if (mode_ == Mode::kVocab) {
      mode_ = Mode::kNone;
      return true;
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (mode_ == Mode::kMerges) {
      mode_ = Mode::kMergePair;
      pair_.clear();
      return true;
    }
    if (mode_ == Mode::kMergePair) return bad_merge();
    if (in_model_table("merges")) {
      tables_.merges.emplace();
      mode_ = Mode::kMerges;
      return true;
    }
    return open(Json::array());
  }
  bool end_array() override {
    if (mode_ == Mode::kMergePair) {
      if (pair_.size() != 2) return bad_merge();
      tables_.merges->emplace_back(std::move(pair_[0]), std::move(pair_[1]));
      mode_ = Mode::kMerges;
      return true;
    }
    if (mode_ == Mode::kMerges) {
      mode_ = Mode::kNone;
      return true;
    }
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(std::string("tokenizer.json is not valid JSON: ") + e.what());
  }

 private:
  enum class Mode { kNone, kVocab, kMerges, kMergePair };

  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }
  bool bad_id() {
    return fail("model BPE: vocab: an id must be a whole number from 0 to " +
                std::to_string(std::numeric_limits<uint32_t>::max()));
  }
  bool bad_merge() {
    // The number is one-based and counts the merges stored so far, so a skipped version line does
    // not count.
    return fail("model BPE: merge " + std::to_string(tables_.merges->size() + 1) +
                " is neither \"a b\" nor a pair of strings");
  }
  bool add_merge_text(const std::string& text) {
    // Text files of merges start with a version line, and some exports kept it.
    if (text.starts_with("#version")) return true;
    // Exactly one space must be present: "a b" gives "a" and "b", while "ab" and "a b c" are
    // refused.
    const size_t space = text.find(' ');
    if (space == std::string::npos || text.find(' ', space + 1) != std::string::npos) {
      return fail("model BPE: merge " + std::to_string(tables_.merges->size() + 1) + " (\"" + text +
                  "\") is not two tokens separated by one space");
    }
    tables_.merges->emplace_back(text.substr(0, space), text.substr(space + 1));
    return true;
  }

  // Whether the value about to start is the member `name` of the top-level "model" object.
  bool in_model_table(std::string_view name) const {
    // Two open containers mean the document and one of its members. After {"model":{"vocab": the
    // stack holds the root and the entry keyed "model", and key_ is "vocab". The same name one
    // level deeper makes the size 3 and does not match.
    return mode_ == Mode::kNone && stack_.size() == 2 && stack_[1].key == "model" &&
           stack_[1].value->is_object() && stack_[0].value->is_object() && key_ == name;
  }

  // Places `v` where the next value goes and returns it.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_object()) {
      // operator[] creates the member or finds the existing one, so a repeated key ends up with
      // its last value.
      Json& slot = parent[key_];
      slot = std::move(v);
      return &slot;
    }
    parent.push_back(std::move(v));
    return &parent.back();
  }
  bool value(Json&& v) {
    if (mode_ == Mode::kVocab) return bad_id();
    if (mode_ == Mode::kMerges || mode_ == Mode::kMergePair) return bad_merge();
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    if (mode_ == Mode::kVocab) return bad_id();
    if (mode_ == Mode::kMerges) return bad_merge();
    // The key is copied now because members inside the container will overwrite key_. In an array,
    // key_ is left over from an earlier member, so an empty name is stored instead.
    std::string key = stack_.empty() || !stack_.back().value->is_object() ? "" : key_;
    Json* placed = place(std::move(container));
    stack_.push_back({placed, std::move(key)});
    return true;
  }

  struct Open {
    Json* value;  // stays valid: a parent array only grows after this child is closed
    std::string key;
  };
  BpeTables& tables_;
  Json root_;
  std::vector<Open> stack_;
  std::string key_;
  std::vector<std::string> pair_;
  Mode mode_ = Mode::kNone;
  std::string error_;
};

}  // namespace

Reasoned<Json> read_document(std::string_view text, BpeTables& tables) {
  Reader reader(tables);
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) {
    return tl::unexpected(reader.error().empty() ? std::string("tokenizer.json is not valid JSON")
                                                 : reader.error());
  }
  return reader.take_root();
}

}  // namespace lumetra::tokenizer
