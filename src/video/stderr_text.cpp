#include "video/stderr_text.h"

#include <charconv>
#include <system_error>

#include "base/utf8.h"

namespace lumetra::video {

std::string last_non_empty_line(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view trimmed = trim_white_space(*it);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lumetra::video
