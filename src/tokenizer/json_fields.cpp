/*
 * Looks up members of a JSON object and checks their type before converting them, so that a bad
 * field gives an error text rather than a library exception. The lookups by name go through find,
 * which treats an absent member and a null alike. The optional readers turn that into nullopt, and
 * the required ones turn it into an "is missing" error. The pointer that required returns leads
 * into the caller's object, which must outlive it.
 */
#include "tokenizer/json_fields.h"

#include <limits>

namespace lumetra::tokenizer::json_fields {

namespace {

std::string describe(std::string_view where, std::string_view field, std::string_view problem) {
  std::string text(where);
  text += ": \"";
  text += field;
  text += "\" ";
  text += problem;
  return text;
}

const Json* find(const Json& object, std::string_view field) {
  // Asking a list or a string for a member counts as absence, so the required readers report the
  // field as missing.
  if (!object.is_object()) return nullptr;
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Reasoned<std::optional<bool>> optional_bool(const Json& object, std::string_view field,
                                            std::string_view where) {
  const Json* value = find(object, field);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) return tl::unexpected(describe(where, field, "must be true or false"));
  return value->get<bool>();
}

Reasoned<std::optional<std::string>> optional_string(const Json& object, std::string_view field,
                                                     std::string_view where) {
  const Json* value = find(object, field);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return tl::unexpected(describe(where, field, "must be a string"));
  return value->get<std::string>();
}

Reasoned<std::optional<uint64_t>> optional_uint(const Json& object, std::string_view field,
                                                std::string_view where) {
  const Json* value = find(object, field);
  if (value == nullptr) return std::nullopt;
  // The parser stores whole numbers without a minus sign as unsigned, so -1 and 1.0 both fail
  // here.
  if (!value->is_number_unsigned()) {
    return tl::unexpected(describe(where, field, "must be a whole number of 0 or more"));
  }
  return value->get<uint64_t>();
}

Reasoned<std::string> string(const Json& object, std::string_view field, std::string_view where) {
  auto value = optional_string(object, field, where);
  // Two layers are checked: the outer one fails on a wrong type, the inner one is empty when the
  // field is absent or null.
  if (!value) return tl::unexpected(value.error());
  if (!*value) return tl::unexpected(describe(where, field, "is missing"));
  return std::move(**value);
}

Reasoned<uint64_t> uint(const Json& object, std::string_view field, std::string_view where) {
  auto value = optional_uint(object, field, where);
  if (!value) return tl::unexpected(value.error());
  if (!*value) return tl::unexpected(describe(where, field, "is missing"));
  return **value;
}

Reasoned<const Json*> required(const Json& object, std::string_view field, std::string_view where) {
  const Json* value = find(object, field);
  if (value == nullptr) return tl::unexpected(describe(where, field, "is missing"));
  return value;
}

Reasoned<uint32_t> id(const Json& value, std::string_view where) {
  // The type test comes first, because get would convert a negative or fractional number without
  // complaint. 4294967295 is accepted and 4294967296 refused, so the cast below loses nothing.
  if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    return tl::unexpected(std::string(where) + ": an id must be a whole number from 0 to " +
                          std::to_string(std::numeric_limits<uint32_t>::max()));
  }
  return static_cast<uint32_t>(value.get<uint64_t>());
}

}  // namespace lumetra::tokenizer::json_fields
