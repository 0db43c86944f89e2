// The two error shapes of the layers below AppError, which callers later map to an AppError or a
// failure reason: Reasoned<T>, a value or the reason in words it could not be had, and
// KindedError<K>, a failure of one kind of a layer's own enumeration with the text it carries.
// Plain values, safe to move between threads.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace lumetra {

// A value, or why it could not be had, in words (a parser's or a decoder's message).
template <typename T>
using Reasoned = tl::expected<T, std::string>;

// A failure of kind `K` (a layer's enumeration) with a text; a layer derives its error from it to
// add its own named constructors. Equal when both the kind and the text are.
template <typename K>
class KindedError {
 public:
  using Kind = K;

  Kind kind() const { return kind_; }
  // The carried text; empty for kinds that carry none.
  const std::string& text() const { return text_; }

  bool operator==(const KindedError&) const = default;
  bool operator==(Kind kind) const { return kind_ == kind; }

 protected:
  // Only the layer's named constructors make one.
  KindedError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

 private:
  Kind kind_;
  std::string text_;
};

// The error side of a tl::expected<T, E> for a layer's error E: `return kinded_fail(error);`.
template <typename E>
tl::unexpected<E> kinded_fail(E error) {
  return tl::unexpected(std::move(error));
}

}  // namespace lumetra
