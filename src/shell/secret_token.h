// Secrets that let the program tell its own requests from anyone else's: the media server's
// address token, the bridge's upload token.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace lumetra::shell {

// 192 bits from the system's entropy source, as 48 lower-case hex digits.
// Errors: AppError::Shell when the entropy source gives nothing.
Result<std::string> new_secret_token();

// Whether `given` is `token`, compared in time independent of where the texts differ, so that a
// token cannot be guessed byte by byte from answer times.
bool same_secret_token(std::string_view given, std::string_view token);

}  // namespace lumetra::shell
