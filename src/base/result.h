// Result<T>: a value or an AppError, with one-line propagation.
//
//   Result<Settings> load();
//   auto settings = LM_TRY(load());   // returns the error from the enclosing function
//   LM_TRY(save(settings));           // also for Result<void>
#pragma once

#include <tl/expected.hpp>

#include "base/error.h"

namespace lumetra {

template <typename T>
using Result = tl::expected<T, AppError>;

// The error side of a Result: `return fail(AppError::Kind::kFolderMissing);`.
inline tl::unexpected<AppError> fail(AppError error) { return tl::unexpected(std::move(error)); }
inline tl::unexpected<AppError> fail(AppError::Kind kind) { return fail(AppError(kind)); }

// Whether T is a Result (for code generic over what a callable returns).
template <typename T>
inline constexpr bool kIsResult = false;
template <typename T>
inline constexpr bool kIsResult<Result<T>> = true;

namespace detail {
template <typename T, typename E>
T take_value(tl::expected<T, E>& r) {
  return std::move(*r);
}
template <typename E>
void take_value(tl::expected<void, E>& /*r*/) {}
}  // namespace detail

}  // namespace lumetra

// Evaluates a Result (or any tl::expected); on error returns the error from the enclosing
// function, else yields the value.
// A GNU statement expression (g++ and clang both have them), so it works inside expressions.
#define LM_TRY(expr)                                                                 \
  ({                                                                                 \
    auto&& lm_try_result_ = (expr);                                                  \
    if (!lm_try_result_) return ::tl::unexpected(std::move(lm_try_result_).error()); \
    ::lumetra::detail::take_value(lm_try_result_);                                   \
  })
