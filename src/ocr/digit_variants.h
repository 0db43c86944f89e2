// Number-like words read with letters where zeros belong ("2O24" for "2024"): their corrected
// forms are added to the text read in a picture so that a search for the number finds it.
// Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumetra::ocr {

// The digit-corrected variants of the words of `text`, in word order: for every word (split at
// Unicode white space) with at least two ASCII digits, the word with each O, o, Ø and ø replaced
// by '0', unless that variant already occurs somewhere in `text`. Repeated words give repeated
// variants.
std::vector<std::string> digit_variants(std::string_view text);

}  // namespace lumetra::ocr
