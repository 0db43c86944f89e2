// ModelError: what went wrong while building a model session or running a model. A plain value;
// it never reaches the user directly (callers map it to an AppError or a failure reason).
#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

struct OrtStatus;

namespace lumetra::runtime {

class ModelError {
 public:
  enum class Kind : uint8_t {
    kMessage,        // the inference runtime's text, or the program's own text
    kTokenizer,      // the tokenizer's text (reading, parsing, encoding)
    kInvalidOutput,  // a model produced output the program cannot use
  };

  static ModelError message(std::string text) {
    return ModelError(Kind::kMessage, std::move(text));
  }
  static ModelError tokenizer(std::string text) {
    return ModelError(Kind::kTokenizer, std::move(text));
  }
  static ModelError invalid_output() { return ModelError(Kind::kInvalidOutput, {}); }

  // A kMessage error with the runtime's text; releases `status`, which must not be null.
  static ModelError from_runtime_error(OrtStatus* status);

  Kind kind() const { return kind_; }
  // The carried text; empty for kInvalidOutput.
  const std::string& text() const { return text_; }
  // A diagnostic line, for tests and debugging.
  std::string describe() const;

  bool operator==(Kind kind) const { return kind_ == kind; }

 private:
  ModelError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

template <typename T>
using ModelResult = tl::expected<T, ModelError>;

inline tl::unexpected<ModelError> model_fail(ModelError error) {
  return tl::unexpected(std::move(error));
}

}  // namespace lumetra::runtime
