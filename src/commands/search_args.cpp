/*
 * Turns the JSON of a search call into the typed request and filters, or into a sentence saying
 * why it can't. Small readers each take one member by name and check its type before converting
 * it; the two public functions chain them with LM_TRY, so the first refusal ends the reading and
 * becomes the answer. Members that nothing asks for are ignored.
 */
#include "commands/search_args.h"

namespace lumetra::commands {
namespace {

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string reason = "invalid type: " + describe_json(value) + ", expected ";
  reason += expected;
  return reason;
}

std::string missing_field(std::string_view name) {
  std::string reason = "missing field `";
  reason += name;
  return reason + "`";
}

// The member, or null when absent.
const Json* member(const Json& object, std::string_view name) {
  // The pointer leads into `object` and is good only as long as that lives unchanged.
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Reasoned<std::string> required_text(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr) return tl::unexpected(missing_field(name));
  if (!value->is_string()) return tl::unexpected(invalid_type(*value, "a string"));
  return value->get<std::string>();
}

// A missing member and a null both give an empty optional. i64_refusal comes before get, which by
// itself would cut a fraction off without a word.
Reasoned<std::optional<int64_t>> optional_i64(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || value->is_null()) return std::optional<int64_t>();
  if (std::optional<std::string> reason = i64_refusal(*value)) return tl::unexpected(*reason);
  return std::optional<int64_t>(value->get<int64_t>());
}

// Unlike optional_i64, a null doesn't count as missing here: it goes to i64_refusal like any other
// value.
Reasoned<int64_t> required_i64(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr) return tl::unexpected(missing_field(name));
  if (std::optional<std::string> reason = i64_refusal(*value)) return tl::unexpected(*reason);
  return value->get<int64_t>();
}

// An empty array gives an empty list, which is not the same as the empty optional for a missing
// member or null. One element that isn't a string refuses the whole list.
Reasoned<std::optional<std::vector<std::string>>> optional_texts(const Json& object,
                                                                 std::string_view name) {
  const Json* value = member(object, name);
  if (value == nullptr || value->is_null()) return std::optional<std::vector<std::string>>();
  if (!value->is_array()) return tl::unexpected(invalid_type(*value, "a sequence"));
  std::vector<std::string> texts;
  for (const Json& element : *value) {
    if (!element.is_string()) return tl::unexpected(invalid_type(element, "a string"));
    texts.push_back(element.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(texts));
}

}  // namespace

// `type` is read first and decides which other members are looked at: {"type":"similar","id":7}
// gives a SimilarRequest with id 7 and no face.
Reasoned<search::SearchRequest> read_search_request(const Json& value) {
  if (!value.is_object()) return tl::unexpected(invalid_type(value, "a search request"));
  const std::string type = LM_TRY(required_text(value, "type"));
  if (type == "text") return search::TextRequest{LM_TRY(required_text(value, "query"))};
  if (type == "similar") {
    const int64_t id = LM_TRY(required_i64(value, "id"));
    return search::SimilarRequest{id, LM_TRY(optional_i64(value, "faceId"))};
  }
  if (type == "image") {
    std::string path = LM_TRY(required_text(value, "path"));
    const std::optional<int64_t> face = LM_TRY(optional_i64(value, "face"));
    // 0 is accepted and -1 refused; a missing face skips the check and stays empty.
    if (face && *face < 0) {
      return tl::unexpected("invalid value: integer `" + std::to_string(*face) +
                            "`, expected a non-negative integer");
    }
    return search::ImageRequest{std::move(path), face};
  }
  if (type == "favorites") return search::FavoritesRequest{};
  if (type == "person") return search::PersonRequest{LM_TRY(required_i64(value, "id"))};
  return tl::unexpected("unknown variant `" + type +
                        "`, expected one of `text`, `similar`, `image`, `favorites`, `person`");
}

// No filters at all, as a null pointer or a JSON null, gives the defaults of search::Filters.
Reasoned<search::Filters> read_filters(const Json* value) {
  search::Filters filters;
  if (value == nullptr || value->is_null()) return filters;
  if (!value->is_object()) return tl::unexpected(invalid_type(*value, "search filters"));
  filters.folders = LM_TRY(optional_texts(*value, "folders"));
  filters.modified_after = LM_TRY(optional_i64(*value, "modifiedAfter"));
  filters.modified_before = LM_TRY(optional_i64(*value, "modifiedBefore"));
  // Only a missing member keeps the default here. A null is present but no boolean, so it is
  // refused, unlike a null for the folders or dates.
  if (const Json* favorites = member(*value, "favoritesOnly")) {
    if (!favorites->is_boolean()) return tl::unexpected(invalid_type(*favorites, "a boolean"));
    filters.favorites_only = favorites->get<bool>();
  }
  // A null is skipped like a missing member, so parse_id_list is given only a real value.
  if (const Json* people = member(*value, "personIds"); people && !people->is_null()) {
    filters.person_ids = LM_TRY(parse_id_list(*people));
  }
  // As with favoritesOnly, a null is refused and only a missing member leaves the default mode.
  if (const Json* mode = member(*value, "peopleMode")) {
    if (!mode->is_string()) return tl::unexpected(invalid_type(*mode, "`all` or `any`"));
    const std::string text = mode->get<std::string>();
    if (text != "all" && text != "any") {
      return tl::unexpected("unknown variant `" + text + "`, expected `all` or `any`");
    }
    filters.people_mode = text == "any" ? search::PeopleMode::kAny : search::PeopleMode::kAll;
  }
  return filters;
}

}  // namespace lumetra::commands
