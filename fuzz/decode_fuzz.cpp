// Pictures in memory, in every format the decoder knows, with and without an orientation tag;
// JPEGs also at a reduced scale.
#include <cstdint>
#include <span>

#include "imaging/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lumetra::imaging;
  std::span<const uint8_t> bytes(data, size);
  (void)decode_bytes(bytes);
  if (size > 2 && data[0] == 0xFF && data[1] == 0xD8) {
    DecodeOptions reduced;
    reduced.least_size = [](Size stored) { return Size{stored.width / 5, stored.height / 5}; };
    (void)decode_bytes(bytes, reduced);
  }
  return 0;
}
