// The IPC answer type shared by every command body, and the readers of a command's named JSON
// arguments. A missing argument, one of the wrong type or an enumeration text outside its list
// fails the call before its body runs, with the window shell's argument error:
// "invalid args `enabled` for command `set_keep_in_tray`: " followed by the reason.
// Plain functions over values; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/error.h"
#include "settings/settings.h"

namespace lumetra::commands {

using Json = settings::Json;

// What a command answers: the JSON text the call resolves with, or the JSON text of the error
// payload it is rejected with.
using IpcReply = tl::expected<std::string, std::string>;

// The payload of an AppError: a JSON string holding its message.
inline tl::unexpected<std::string> reject(AppError error) {
  return tl::unexpected(std::move(error).into_ipc_error());
}

// The argument error's text: "invalid args `NAME` for command `COMMAND`: REASON".
std::string argument_error(std::string_view command, std::string_view name,
                           std::string_view reason);

// The named arguments of one call. A call without arguments (null) reads as an empty object.
// Every reader returns the value, or the argument error as an IPC error payload.
class Args {
 public:
  Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

  // A required boolean.
  tl::expected<bool, std::string> boolean(std::string_view name) const;
  // A required text.
  tl::expected<std::string, std::string> text(std::string_view name) const;
  // A text that may be null or absent (both read as none).
  tl::expected<std::optional<std::string>, std::string> optional_text(std::string_view name) const;
  // A boolean that may be null or absent (both read as none).
  tl::expected<std::optional<bool>, std::string> optional_boolean(std::string_view name) const;
  // A required signed 64-bit integer.
  tl::expected<int64_t, std::string> int64(std::string_view name) const;
  // An unsigned 32-bit integer that may be null or absent (both read as none); a negative or
  // larger integer is refused like a value of the wrong type.
  tl::expected<std::optional<uint32_t>, std::string> optional_u32(std::string_view name) const;

  // A required enumeration value, read from its JSON text (settings::deserialize_value).
  template <typename E>
  tl::expected<E, std::string> enumeration(std::string_view name) const {
    auto value = optional_enumeration<E>(name);
    if (!value) return tl::unexpected(std::move(value).error());
    if (!*value) return tl::unexpected(missing(name));
    return **value;
  }

  // An enumeration value that may be null or absent (both read as none).
  template <typename E>
  tl::expected<std::optional<E>, std::string> optional_enumeration(std::string_view name) const {
    auto text_value = optional_text(name);
    if (!text_value) return tl::unexpected(std::move(text_value).error());
    if (!*text_value) return std::optional<E>();
    auto value = settings::deserialize_value<E>(**text_value);
    if (!value) return tl::unexpected(payload(name, value.error()));
    return std::optional<E>(*value);
  }

 private:
  // The member, or null when absent.
  const Json* find(std::string_view name) const;
  std::string payload(std::string_view name, std::string_view reason) const;
  std::string missing(std::string_view name) const;
  std::string wrong_type(std::string_view name, const Json& value, std::string_view expected) const;
  std::string out_of_range(std::string_view name, const Json& value,
                           std::string_view expected) const;

  std::string_view command_;
  const Json& args_;
};

}  // namespace lumetra::commands
