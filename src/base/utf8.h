// UTF-8 text from bytes that need not be UTF-8 (file names, labels and mount points on Linux).
// Pure functions; safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumetra {

// `bytes` with every byte that does not belong to a well-formed UTF-8 sequence replaced by U+FFFD
// (one replacement per maximal ill-formed subpart, as the Unicode standard recommends). Valid
// input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace lumetra
