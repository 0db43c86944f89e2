/*
 * Turns a Range header into inclusive offsets checked against the file size, and formats those
 * offsets for a partial answer.
 */
#include "shell/byte_range.h"

#include <cinttypes>
#include <cstdio>

namespace lumetra::shell {

std::optional<ByteRange> requested_range(SoupMessageHeaders* headers, uint64_t size) {
  // An empty file gets end 0, since size - 1 would wrap around; range_length still counts it as 0
  // bytes.
  const ByteRange whole{0, size == 0 ? 0 : size - 1, false};
  if (!headers || !soup_message_headers_get_one(headers, "Range")) return whole;
  SoupRange* ranges = nullptr;
  int count = 0;
  if (!soup_message_headers_get_ranges(headers, static_cast<goffset>(size), &ranges, &count)) {
    return std::nullopt;
  }
  // Copied out because the next call frees the array.
  const SoupRange first = ranges[0];
  soup_message_headers_free_ranges(headers, ranges);
  if (count != 1) return whole;
  if (first.start < 0 || first.end < first.start || static_cast<uint64_t>(first.end) >= size) {
    return std::nullopt;
  }
  return ByteRange{static_cast<uint64_t>(first.start), static_cast<uint64_t>(first.end), true};
}

std::string content_range(const ByteRange& range, uint64_t size) {
  // Three 20-digit numbers and the fixed text need 69 bytes with the terminator, so nothing is
  // cut.
  char text[80];
  std::snprintf(text, sizeof text, "bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64, range.start,
                range.end, size);
  return text;
}

}  // namespace lumetra::shell
