// The one byte range a request asks of a file, read from its Range header: shared by the asset
// scheme and the media server, which answer ranges alike.
//
// Thread contract: pure functions; any thread.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lumetra::shell {

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  bool partial = false;
};

// The part of a file of `size` bytes that `headers` (null: none) ask for: all of it without a
// Range header (or with several ranges, which one answer cannot carry without a multipart body),
// else its one range ("100-199", "100-", "-50"). Nothing when the range cannot be met.
std::optional<ByteRange> requested_range(SoupMessageHeaders* headers, uint64_t size);

// The byte count of `range` in a file of `size` bytes (0 for an empty file).
inline uint64_t range_length(const ByteRange& range, uint64_t size) {
  return size == 0 ? 0 : range.end - range.start + 1;
}

// The Content-Range value of a partial answer: "bytes START-END/SIZE".
std::string content_range(const ByteRange& range, uint64_t size);

}  // namespace lumetra::shell
