#include "shell/secret_token.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace lumetra::shell {

Result<std::string> new_secret_token() {
  std::array<uint8_t, 24> bytes{};
  // Reads of up to 256 bytes from getrandom are never cut short once the pool is ready.
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return fail(AppError::shell(std::string("no random token: ") + std::strerror(errno)));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const uint8_t b : bytes) token += {kHex[b >> 4], kHex[b & 15]};
  return token;
}

bool same_secret_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

}  // namespace lumetra::shell
