// Reads a Hugging Face tokenizer.json (the SentencePiece-style BPE exports of the text models)
// and turns text into token ids: normalizer, pre-tokenizer, BPE model, post-processor, then the
// truncation and padding the file declares.
// Thread contract: a Tokenizer is immutable after loading; encode() may be called from any
// thread at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/failure.h"

namespace lumetra::tokenizer {

class Tokenizer {  // immutable after loading; encode() may be called from any thread
 public:
  // Loads a tokenizer.json file. Returns a text naming the problem when the file cannot be read,
  // is not valid JSON, or declares a component this reader does not support.
  static Reasoned<Tokenizer> from_file(const std::filesystem::path& path);
  // The same from the file's text.
  static Reasoned<Tokenizer> from_json(std::string_view json_text);

  // normalizer, pre-tokenizer, model, post-processor (its special tokens when
  // add_special_tokens), and the truncation and padding the file declares
  Reasoned<std::vector<uint32_t>> encode(std::string_view text, bool add_special_tokens) const;
  // The id of a token of the vocabulary or of the added tokens; nullopt when there is none.
  std::optional<uint32_t> token_to_id(std::string_view token) const;

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  struct Impl;

 private:
  explicit Tokenizer(std::unique_ptr<const Impl> impl);
  std::unique_ptr<const Impl> impl_;
};

}  // namespace lumetra::tokenizer
