// ModelError: what went wrong while building a model session or running a model. A plain value;
// it never reaches the user directly (callers map it to an AppError or a failure reason).
#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "base/failure.h"

struct OrtStatus;

namespace lumetra::runtime {

enum class ModelErrorKind : uint8_t {
  kMessage,        // the inference runtime's text, or the program's own text
  kTokenizer,      // the tokenizer's text (reading, parsing, encoding)
  kInvalidOutput,  // a model produced output the program cannot use
};

class ModelError : public KindedError<ModelErrorKind> {
 public:
  using KindedError::KindedError;

  static ModelError message(std::string text) { return {Kind::kMessage, std::move(text)}; }
  static ModelError tokenizer(std::string text) { return {Kind::kTokenizer, std::move(text)}; }
  static ModelError invalid_output() { return {Kind::kInvalidOutput, {}}; }

  // A kMessage error with the runtime's text; releases `status`, which must not be null.
  static ModelError from_runtime_error(OrtStatus* status);

  // A diagnostic line, for tests and debugging.
  std::string describe() const;
};

template <typename T>
using ModelResult = tl::expected<T, ModelError>;

// Named as the function it stands for, and called like one.
inline constexpr auto& model_fail =  // NOLINT(readability-identifier-naming)
    kinded_fail<ModelError>;

}  // namespace lumetra::runtime
