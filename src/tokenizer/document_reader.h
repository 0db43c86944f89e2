// Reads the text of a tokenizer.json in one pass: the model's vocabulary and merges go straight
// into their tables, everything else becomes a JSON value. A DOM of the whole file would hold
// three quarters of a million small JSON values for a real vocabulary, and take seconds.
// Plain function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/failure.h"
#include "tokenizer/bpe.h"

namespace lumetra::tokenizer {

// The document without "model"."vocab" and "model"."merges" when those are an object and a
// list; they are in `tables` instead. Errors: text that is not one JSON value (only whitespace
// may follow it), a vocabulary id that is not a 32-bit unsigned number, a malformed merge.
Reasoned<nlohmann::json> read_document(std::string_view text, BpeTables& tables);

}  // namespace lumetra::tokenizer
