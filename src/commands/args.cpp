/*
 * Reads the arguments of a command call as typed values and words the refusal when one does not
 * fit. parse_named_args turns the raw text into a JSON object under limits on size and repetition;
 * the Args getters then look up a name, check its type and return a value or an ArgumentRefusal.
 * Getters for required values separate an absent key from a null one, while the optional getters
 * treat both as no value. to_ipc_payload closes the path by turning a command's reply or error
 * into text for the caller.
 */
#include "commands/args.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lumetra::commands {
namespace {

// A text as a JSON string, bytes that are not UTF-8 replaced.
std::string json_string(std::string_view text) {
  // The default error handler of dump throws on bytes that are not UTF-8. Replacing them keeps the
  // reporting of one error from raising another.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Thrown by the parse of named arguments at the first array or object with too many elements,
// or at a member given twice in an object inside an argument, with the reason.
struct RefusedArguments {
  // Holds the bare reason; the catch in parse_named_args adds the command and the argument name.
  std::string reason;
};

// The elements an open array or object of the named arguments holds so far, and may hold; for
// an object also the member names seen so far (at most kMaxArgumentMembers).
struct OpenContainer {
  size_t count = 0;
  size_t limit = 0;
  const char* unit = "";
  // Stays empty for arrays and for the outermost object, whose names go to the current argument
  // name instead.
  std::vector<std::string> keys;
};

}  // namespace

// Names the value inside a refusal. Scalars show their content, as in integer `3` or floating
// point `1.5`; arrays and objects give just their kind, so a large argument does not swell the
// message.
std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

// Returns the reason for refusing, or nullopt when the value fits. The unsigned case must come
// first, because is_number_integer is true for unsigned numbers as well. So 9223372036854775808 is
// an invalid value, while 1.0 is an invalid type although it is whole.
std::optional<std::string> i64_refusal(const Json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return "invalid value: " + describe_json(value) + ", expected i64";
  }
  if (value.is_number_integer()) return std::nullopt;
  return "invalid type: " + describe_json(value) + ", expected i64";
}

IpcPayload to_ipc_payload(IpcReply reply) {
  if (reply) {
    try {
      // This dump is strict and throws when the reply holds bytes that are not UTF-8. The caller
      // then gets the exception's text as an error.
      return reply->dump();
    } catch (const Json::exception& e) {
      return tl::unexpected(json_string(e.what()));
    }
  }
  if (const ArgumentRefusal* refusal = reply.error().refusal()) {
    return tl::unexpected(json_string(refusal->text));
  }
  // Reached when the error holds no refusal, so it must hold an AppError; the pointer is used
  // without a test.
  return tl::unexpected(AppError(*reply.error().app_error()).into_ipc_error());
}

// For command "open", name "id" and reason "x" this gives: invalid args `id` for command `open`: x
std::string argument_error(std::string_view command, std::string_view name,
                           std::string_view reason) {
  std::string text = "invalid args `";
  text += name;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

// Returns null when the key is absent or the arguments are not an object. A key that holds JSON
// null gives a real pointer, and the getters rely on that difference. The pointer leads into args_
// and is good for as long as that stays unchanged.
const Json* Args::find(std::string_view name) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(name);
  return it == args_.end() ? nullptr : &*it;
}

ArgumentRefusal Args::refuse(std::string_view name, std::string_view reason) const {
  return {argument_error(command_, name, reason)};
}

ArgumentRefusal Args::missing(std::string_view name) const {
  std::string reason = "command ";
  reason += command_;
  reason += " missing required key ";
  reason += name;
  return refuse(name, reason);
}

ArgumentRefusal Args::wrong_type(std::string_view name, const Json& value,
                                 std::string_view expected) const {
  std::string reason = "invalid type: " + describe_json(value) + ", expected ";
  reason += expected;
  return refuse(name, reason);
}

ArgumentRefusal Args::out_of_range(std::string_view name, const Json& value,
                                   std::string_view expected) const {
  std::string reason = "invalid value: " + describe_json(value) + ", expected ";
  reason += expected;
  return refuse(name, reason);
}

// A null here is a wrong type, not a missing key.
ArgResult<bool> Args::boolean(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return tl::unexpected(missing(name));
  if (!value->is_boolean()) return tl::unexpected(wrong_type(name, *value, "a boolean"));
  return value->get<bool>();
}

ArgResult<std::string> Args::text(std::string_view name) const {
  std::optional<std::string> value = LM_TRY(optional_text(name));
  // optional_text gives nothing for both an absent key and a null, so a second lookup decides
  // which refusal is due: "invalid type: null" or the missing key.
  if (!value) {
    const Json* present = find(name);
    if (present != nullptr) return tl::unexpected(wrong_type(name, *present, "a string"));
    return tl::unexpected(missing(name));
  }
  return std::move(*value);
}

ArgResult<std::optional<std::string>> Args::optional_text(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return tl::unexpected(wrong_type(name, *value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

// Accepts a choice written as a plain text or as an object with one member whose value is null:
// "light" and {"light": null} both give light. Another shape, such as {"light": 1}, falls through
// to optional_text and is refused as a map. Whether the text names a known choice is not checked
// here.
ArgResult<std::optional<std::string>> Args::enumeration_text(std::string_view name) const {
  const Json* value = find(name);
  if (value != nullptr && value->is_object() && value->size() == 1 &&
      value->begin().value().is_null()) {
    return std::optional<std::string>(value->begin().key());
  }
  return optional_text(name);
}

ArgResult<std::optional<bool>> Args::optional_boolean(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr || value->is_null()) return std::optional<bool>();
  if (!value->is_boolean()) return tl::unexpected(wrong_type(name, *value, "a boolean"));
  return std::optional<bool>(value->get<bool>());
}

ArgResult<int64_t> Args::int64(std::string_view name) const {
  std::optional<int64_t> value = LM_TRY(optional_int64(name));
  // As in text(), the second lookup separates null from absent.
  if (!value) {
    const Json* present = find(name);
    if (present != nullptr) return tl::unexpected(wrong_type(name, *present, "i64"));
    return tl::unexpected(missing(name));
  }
  return *value;
}

ArgResult<std::optional<int64_t>> Args::optional_int64(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr || value->is_null()) return std::optional<int64_t>();
  // The check has to precede get, which converts without complaint: 1.5 would become 1 and a too
  // large unsigned number would wrap.
  if (std::optional<std::string> reason = i64_refusal(*value)) {
    return tl::unexpected(refuse(name, *reason));
  }
  return std::optional<int64_t>(value->get<int64_t>());
}

// An absent key is reported as missing, while a null reaches parse_id_list and is refused there as
// not being a sequence.
ArgResult<std::vector<int64_t>> Args::ids(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr) return tl::unexpected(missing(name));
  Reasoned<std::vector<int64_t>> ids = parse_id_list(*value);
  if (!ids) return tl::unexpected(refuse(name, ids.error()));
  return std::move(*ids);
}

// Keeps the order and any repeated ids. The first element that is not an i64 refuses the whole
// list, so no partial list gets out.
Reasoned<std::vector<int64_t>> parse_id_list(const Json& value) {
  if (!value.is_array()) {
    return tl::unexpected("invalid type: " + describe_json(value) + ", expected a sequence");
  }
  // Limits the memory taken in advance to 131072 ids of 8 bytes, which is 1 MiB. Longer lists
  // still work and grow as they are filled.
  constexpr size_t kReserveCap = 131072;
  std::vector<int64_t> ids;
  ids.reserve(std::min(value.size(), kReserveCap));
  for (const Json& element : value) {
    if (std::optional<std::string> reason = i64_refusal(element)) return tl::unexpected(*reason);
    ids.push_back(element.get<int64_t>());
  }
  return ids;
}

// Until a key has been read, refusals name first_key; that covers oversized text, broken syntax at
// the start and input that is not an object.
ArgResult<Json> parse_named_args(std::string_view command, std::string_view first_key,
                                 std::string_view text) {
  std::string key(first_key);  // the argument being read: the refusal names it
  const auto refuse = [&](std::string_view reason) {
    return tl::unexpected(ArgumentRefusal{argument_error(command, key, reason)});
  };
  // Measured before parsing, so oversized text costs no parse.
  if (text.size() > kMaxArgumentBytes) {
    return refuse("invalid length " + std::to_string(text.size()) +
                  ", expected arguments of at most " + std::to_string(kMaxArgumentBytes) +
                  " bytes");
  }
  // The parse stops at the first element too many, so a refused list costs no more than an
  // admitted one, and no object grows large (the JSON type's objects find a key by scanning).
  std::vector<OpenContainer> open;
  const Json::parser_callback_t count = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using Event = Json::parse_event_t;
    if (event == Event::key) {
      // Depth 1 is the outermost object, whose keys are the argument names. Remembering the latest
      // lets an error deep inside a value name the argument it belongs to.
      if (depth == 1) {
        key = parsed.get<std::string>();
      } else if (!open.empty()) {
        // The parsed value would keep only the last of two equal names, so a record argument
        // such as a tagged target could not tell which was meant: refuse it as a malformed one.
        std::vector<std::string>& seen = open.back().keys;
        std::string name = parsed.get<std::string>();
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
          throw RefusedArguments{"duplicate field `" + name + "`"};
        }
        seen.push_back(std::move(name));
      }
      return true;
    }
    if (event == Event::object_end || event == Event::array_end) {
      // Start and end events come in pairs and the callback rejects no value, so the last entry is
      // the container being closed.
      open.pop_back();
      return true;
    }
    // Counts a value toward its parent, and so must run before the value's own container is
    // pushed. In [1,[2,3]] the outer list counts 2 and the inner one 2. With a limit of N, element
    // N passes and the next one throws. The outermost value has no parent and is not counted.
    if (!open.empty() && ++open.back().count > open.back().limit) {
      throw RefusedArguments{"invalid length, expected at most " +
                             std::to_string(open.back().limit) + " " + open.back().unit};
    }
    if (event == Event::array_start) open.push_back({0, kMaxListElements, "elements", {}});
    if (event == Event::object_start) open.push_back({0, kMaxArgumentMembers, "members", {}});
    // True tells the parser to keep the value; false would drop it from the result.
    return true;
  };
  Json args;
  try {
    args = Json::parse(text, count);
  } catch (const RefusedArguments& e) {
    return refuse(e.reason);
  } catch (const Json::exception& e) {
    return refuse(e.what());
  }
  // Valid JSON of another kind ends here: [1] is refused as a sequence where a map was expected.
  if (!args.is_object()) return refuse("invalid type: " + describe_json(args) + ", expected a map");
  return args;
}

ArgResult<std::optional<std::vector<std::string>>> Args::optional_texts(
    std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr || value->is_null()) return std::optional<std::vector<std::string>>();
  if (!value->is_array()) return tl::unexpected(wrong_type(name, *value, "a sequence"));
  std::vector<std::string> texts;
  texts.reserve(value->size());
  for (const Json& element : *value) {
    // The refusal describes the offending element, not the list, and a null element is refused
    // too.
    if (!element.is_string()) return tl::unexpected(wrong_type(name, element, "a string"));
    texts.push_back(element.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(texts));
}

// The fallback stands in for an absent key or a null. A value of the wrong type is still refused,
// so a caller's mistake does not pass as the default.
ArgResult<bool> Args::boolean_or(std::string_view name, bool fallback) const {
  std::optional<bool> value = LM_TRY(optional_boolean(name));
  return value.value_or(fallback);
}

ArgResult<int64_t> Args::int64_or(std::string_view name, int64_t fallback) const {
  std::optional<int64_t> value = LM_TRY(optional_int64(name));
  return value.value_or(fallback);
}

// For a call that brought raw bytes where named arguments were needed: there is no JSON value to
// describe, so the reason names the key alone.
ArgumentRefusal bytes_payload_refusal(std::string_view command, std::string_view name) {
  std::string reason = "command ";
  reason += command;
  reason += " expected a value for key ";
  reason += name;
  reason += " but the IPC call used a bytes payload";
  return {argument_error(command, name, reason)};
}

ArgResult<std::optional<uint32_t>> Args::optional_u32(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr || value->is_null()) return std::optional<uint32_t>();
  if (!value->is_number_integer()) return tl::unexpected(wrong_type(name, *value, "u32"));
  // Signed and unsigned numbers are compared in their own type, since reading a huge unsigned
  // number as int64 could turn it negative. 4294967295 fits; 4294967296 and -1 are refused as out
  // of range, not as a wrong type.
  const bool fits = value->is_number_unsigned()
                        ? value->get<uint64_t>() <= UINT32_MAX
                        : value->get<int64_t>() >= 0 && value->get<int64_t>() <= UINT32_MAX;
  if (!fits) return tl::unexpected(out_of_range(name, *value, "u32"));
  // Going through int64 loses nothing, as the value is now known to lie between 0 and UINT32_MAX.
  return std::optional<uint32_t>(static_cast<uint32_t>(value->get<int64_t>()));
}

}  // namespace lumetra::commands
