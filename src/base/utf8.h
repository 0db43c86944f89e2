// Text from bytes that should be UTF-8 but need not be (Linux file names are any bytes).
#pragma once

#include <string>
#include <string_view>

namespace lumetra {

// `bytes` with every maximal invalid UTF-8 sequence replaced by U+FFFD; valid input is returned
// unchanged.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace lumetra
