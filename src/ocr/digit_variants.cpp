/*
 * Rewrites number-like words with zeros in place of O-like letters and collects the forms that the
 * text does not hold yet.
 */
#include "ocr/digit_variants.h"

#include <algorithm>

#include "base/utf8.h"

namespace lumetra::ocr {

std::vector<std::string> digit_variants(std::string_view text) {
  std::vector<std::string> variants;
  for (std::string_view word : split_white_space(text)) {
    if (std::count_if(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }) < 2) {
      continue;
    }
    std::string variant;
    variant.reserve(word.size());
    for (std::string_view rest = word; !rest.empty();) {
      std::string_view before = rest;
      char32_t c = pop_code_point(rest);
      if (c == U'O' || c == U'o' || c == U'\u00D8' || c == U'\u00F8') {
        variant += '0';
      } else {
        // Copies the character's original bytes, whose count is how much `rest` has shrunk.
        variant.append(before.substr(0, before.size() - rest.size()));
      }
    }
    // Also drops words with nothing to replace, since such a variant equals the word itself.
    if (text.find(variant) != std::string_view::npos) continue;
    variants.push_back(std::move(variant));
  }
  return variants;
}

}  // namespace lumetra::ocr
