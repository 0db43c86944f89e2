// Typed reads of the fields of tokenizer.json objects, with error texts that name the field and
// the component it belongs to. Plain functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/failure.h"

namespace lumetra::tokenizer::json_fields {

using Json = nlohmann::json;

// A field that is absent or null gives nullopt; a field of another type is an error.
Reasoned<std::optional<bool>> optional_bool(const Json& object, std::string_view field,
                                            std::string_view where);
Reasoned<std::optional<std::string>> optional_string(const Json& object, std::string_view field,
                                                     std::string_view where);
Reasoned<std::optional<uint64_t>> optional_uint(const Json& object, std::string_view field,
                                                std::string_view where);

// Required fields: absence is an error too.
Reasoned<std::string> string(const Json& object, std::string_view field, std::string_view where);
Reasoned<uint64_t> uint(const Json& object, std::string_view field, std::string_view where);
// The field itself, which must exist and not be null.
Reasoned<const Json*> required(const Json& object, std::string_view field, std::string_view where);

// A required id: an unsigned integer that fits in 32 bits.
Reasoned<uint32_t> id(const Json& value, std::string_view where);

}  // namespace lumetra::tokenizer::json_fields
