// tokenizer.json and a text: the bytes up to the first NUL are the file, the rest is the text.
#include <cstdint>
#include <string_view>

#include "tokenizer/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  std::string_view json = input.substr(0, split);
  std::string_view text = split == std::string_view::npos ? "" : input.substr(split + 1);
  auto tokenizer = lumetra::tokenizer::Tokenizer::from_json(json);
  if (!tokenizer) return 0;
  (void)tokenizer->encode(text, true);
  (void)tokenizer->encode(text, false);
  return 0;
}
