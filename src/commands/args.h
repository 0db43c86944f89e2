// The typed answer shared by every command body, its one rendering into the IPC payload, and the
// readers of a command's named JSON arguments. A missing argument, one of the wrong type or an
// enumeration text outside its list fails the call before its body runs, with the window shell's
// argument error: "invalid args `enabled` for command `set_keep_in_tray`: " followed by the
// reason. Plain functions over values; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "base/error.h"
#include "base/failure.h"
#include "base/result.h"
#include "settings/settings.h"

namespace lumetra::commands {

using Json = settings::Json;

// A call refused for its arguments, with the argument error's exact text.
struct ArgumentRefusal {
  std::string text;

  bool operator==(const ArgumentRefusal&) const = default;
};

template <typename T>
using ArgResult = tl::expected<T, ArgumentRefusal>;

// Why a command failed: its body's AppError or a refusal of its arguments. Converts implicitly
// from both, so LM_TRY passes either up unchanged.
class CommandError {
 public:
  CommandError(AppError error) : error_(std::move(error)) {}             // NOLINT
  CommandError(ArgumentRefusal refusal) : error_(std::move(refusal)) {}  // NOLINT

  // The AppError, or null for a refusal.
  const AppError* app_error() const { return std::get_if<AppError>(&error_); }
  // The refusal, or null for an AppError.
  const ArgumentRefusal* refusal() const { return std::get_if<ArgumentRefusal>(&error_); }

  // An AppError of this kind (never a refusal).
  bool operator==(AppError::Kind kind) const { return app_error() && app_error()->kind() == kind; }

 private:
  std::variant<AppError, ArgumentRefusal> error_;
};

// What a command answers: the JSON value the call resolves with, or why it failed.
using IpcReply = tl::expected<Json, CommandError>;

// What the IPC carries back: the JSON text the call resolves with, or the JSON text of the error
// payload it is rejected with.
using IpcPayload = tl::expected<std::string, std::string>;

// Renders a command's answer for the IPC, the one place this happens: the value's JSON text; for
// an AppError its into_ipc_error(); for a refusal its text as a JSON string. A value that cannot
// be rendered (a text that is not UTF-8) is rejected with the renderer's own text as a JSON
// string.
IpcPayload to_ipc_payload(IpcReply reply);

// The argument error's text: "invalid args `NAME` for command `COMMAND`: REASON".
std::string argument_error(std::string_view command, std::string_view name,
                           std::string_view reason);

// How an unexpected JSON value is named in a reason: `string "yes"`, `integer `5``, `null`...
std::string describe_json(const Json& value);

// Why `value` is not a signed 64-bit integer, or none when it is one.
std::optional<std::string> i64_refusal(const Json& value);

// The most elements an array and the most members an object in a call's named arguments may
// hold, and the most bytes of JSON they may take: far above anything the pages send, low enough
// that refusing a call for its size costs the main thread little.
inline constexpr size_t kMaxListElements = 100'000;
inline constexpr size_t kMaxArgumentMembers = 64;
inline constexpr size_t kMaxArgumentBytes = 8 * 1024 * 1024;

// The named arguments of a call to `command` from their JSON text: one object of at most
// kMaxArgumentBytes, with no array or object in it larger than the limits above. Anything else
// is refused as an argument error for the argument it was met in (`first_key`, the command's
// first argument, before any).
ArgResult<Json> parse_named_args(std::string_view command, std::string_view first_key,
                                 std::string_view text);

// A JSON array of signed 64-bit integers, in its order with duplicates kept; anything else
// (another type, a float, an element above the range) gives the reason for the argument error.
Reasoned<std::vector<int64_t>> parse_id_list(const Json& value);

// The refusal of a raw-bytes body by a command whose first argument is `name`.
ArgumentRefusal bytes_payload_refusal(std::string_view command, std::string_view name);

// The named arguments of one call (an object, as parse_named_args admits them). A call without
// arguments (null) reads as an empty object.
// Every reader returns the value, or the argument error as an ArgumentRefusal.
class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // A required boolean.
  ArgResult<bool> boolean(std::string_view name) const;
  // A required text.
  ArgResult<std::string> text(std::string_view name) const;
  // A text that may be null or absent (both read as none).
  ArgResult<std::optional<std::string>> optional_text(std::string_view name) const;
  // A boolean that may be null or absent (both read as none).
  ArgResult<std::optional<bool>> optional_boolean(std::string_view name) const;
  // A required signed 64-bit integer.
  ArgResult<int64_t> int64(std::string_view name) const;
  // A signed 64-bit integer that may be null or absent (both read as none).
  ArgResult<std::optional<int64_t>> optional_int64(std::string_view name) const;
  // A required list of signed 64-bit ids (parse_id_list).
  ArgResult<std::vector<int64_t>> ids(std::string_view name) const;
  // A list of texts that may be null or absent (both read as none).
  ArgResult<std::optional<std::vector<std::string>>> optional_texts(std::string_view name) const;
  // A boolean that takes `fallback` when null or absent.
  ArgResult<bool> boolean_or(std::string_view name, bool fallback) const;
  // A signed 64-bit integer that takes `fallback` when null or absent.
  ArgResult<int64_t> int64_or(std::string_view name, int64_t fallback) const;
  // An unsigned 32-bit integer that may be null or absent (both read as none); a negative or
  // larger integer is refused like a value of the wrong type.
  ArgResult<std::optional<uint32_t>> optional_u32(std::string_view name) const;

  // A required argument read by `reader` (const Json& → Reasoned<T>), whose reason refuses the
  // call.
  template <typename F>
  auto parsed(std::string_view name, F&& reader) const
      -> ArgResult<typename std::invoke_result_t<F&, const Json&>::value_type> {
    const Json* value = find(name);
    if (value == nullptr) return tl::unexpected(missing(name));
    auto read = reader(*value);
    if (!read) return tl::unexpected(refuse(name, read.error()));
    return std::move(*read);
  }

  // An argument that may be absent, read by `reader` (const Json* → Reasoned<T>, given null when
  // the argument is absent), whose reason refuses the call.
  template <typename F>
  auto optional_parsed(std::string_view name, F&& reader) const
      -> ArgResult<typename std::invoke_result_t<F&, const Json*>::value_type> {
    auto read = reader(find(name));
    if (!read) return tl::unexpected(refuse(name, read.error()));
    return std::move(*read);
  }

  // A required enumeration value, read from its JSON text (settings::deserialize_value), or from
  // an object whose only member is that text with the value null, as the enumeration's
  // externally tagged form is written.
  template <typename E>
  ArgResult<E> enumeration(std::string_view name) const {
    std::optional<E> value = LM_TRY(optional_enumeration<E>(name));
    if (!value) return tl::unexpected(missing(name));
    return *value;
  }

  // An enumeration value that may be null or absent (both read as none).
  template <typename E>
  ArgResult<std::optional<E>> optional_enumeration(std::string_view name) const {
    std::optional<std::string> text_value = LM_TRY(enumeration_text(name));
    if (!text_value) return std::optional<E>();
    auto value = settings::deserialize_value<E>(*text_value);
    if (!value) return tl::unexpected(refuse(name, value.error()));
    return std::optional<E>(*value);
  }

 private:
  // The member, or null when absent.
  const Json* find(std::string_view name) const;
  // The text of an enumeration: optional_text, or the name of an object's only member whose
  // value is null.
  ArgResult<std::optional<std::string>> enumeration_text(std::string_view name) const;
  ArgumentRefusal refuse(std::string_view name, std::string_view reason) const;
  ArgumentRefusal missing(std::string_view name) const;
  ArgumentRefusal wrong_type(std::string_view name, const Json& value,
                             std::string_view expected) const;
  ArgumentRefusal out_of_range(std::string_view name, const Json& value,
                               std::string_view expected) const;

  std::string_view command_;
  const Json& args_;
};

}  // namespace lumetra::commands
