// ffmpeg's standard-error text as the probe reads it.
#include <cstdint>
#include <string_view>

#include "video/ffmpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)lumetra::video::parse_probe(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
