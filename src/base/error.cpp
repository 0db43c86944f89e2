/*
 * Builds AppError values and turns them into text for the user and for diagnostics. The named
 * constructors store a cause or a parameter in one text field; message() puts it into a sentence
 * or takes a fixed one from the table, and source() hands it out only where it is a cause. A new
 * variant therefore touches the enumeration, the table and, if it carries text, the switches here.
 * format_size stands apart and formats byte counts.
 */
#include "base/error.h"

#include <array>
#include <cassert>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace lumetra {
namespace {

using Kind = AppError::Kind;

// Messages of the variants without a parameter, indexed by ordinal; the others are built in
// message().
constexpr std::array<std::string_view, AppError::kVariantCount> kMessages = {
    "",  // Io
    "Settings could not be read.",
    "The download failed. Check your connection and try again.",
    "The download was canceled.",
    "A download is already in progress.",
    "",  // InsufficientSpace
    "This folder is already in your library.",
    "",  // InvalidLocation
    "",  // Corrupt
    "Your search index couldn't be updated. Try again.",
    "Indexing is already running.",
    "This folder is no longer in your library.",
    "This folder isn't available. Connect its drive and try again.",
    "Lumetra can't open this folder. Check that you have access to it.",
    "",  // DriveUnavailable
    "This file was moved or deleted. Update your library to refresh results.",
    "This file is no longer in your library.",
    "Download a search model first.",
    "Download the face models first.",
    "Turn on People in Settings first.",
    "This person is no longer in your library.",
    "This face is no longer in your library.",
    "The search model couldn't be loaded. Download it again.",
    "This picture can't be read. Try a JPG or PNG.",
    "This shortcut can't be used. Choose another.",
    "",  // RecycleFailed
    "This video can't play here. Open it in your video player.",
    "This isn't available on your system yet.",
    "This file isn't a Lumetra backup.",
    "This backup is from a newer version of Lumetra. Update Lumetra and try again.",
    "This backup is damaged and can't be restored.",
    "Wait for indexing to finish, or cancel it, then try again.",
    "A backup or restore is already running.",
    "Your library can't be opened right now, so it can't be backed up.",
    "",  // Shell
    "No app on this computer can open this file.",
    "No file manager is available to show this file.",
    "A downloaded file isn't the one expected. Try again later.",
    "The scan was canceled.",
};

// Used only inside an assert, which disappears when NDEBUG is defined; without the attribute such
// a build could warn of an unused function. A new variant that carries text must be listed here,
// as the default treats it as having none.
[[maybe_unused]] bool carries_value(Kind kind) {
  switch (kind) {
    case Kind::kIo:
    case Kind::kSettings:
    case Kind::kNetwork:
    case Kind::kDatabase:
    case Kind::kShell:
    case Kind::kUnexpectedFile:
    case Kind::kInsufficientSpace:
    case Kind::kCorrupt:
    case Kind::kInvalidLocation:
    case Kind::kDriveUnavailable:
    case Kind::kRecycleFailed:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string DbError::text() const {
  switch (kind) {
    case Kind::kNoRow:
      return "query returned no rows";
    case Kind::kWrongType:
      return "column value of the wrong type: " + message;
    case Kind::kBind:
      return "parameter failed to bind: " + message;
    case Kind::kSqlite:
      // Leaves the switch for the text below, the only one that uses the result codes.
      break;
  }
  // With codes 11 and 267 and the message "malformed" this gives "sqlite error 11 (extended 267):
  // malformed"; an empty message also drops the colon.
  std::string out =
      "sqlite error " + std::to_string(primary) + " (extended " + std::to_string(extended) + ")";
  if (!message.empty()) out += ": " + message;
  return out;
}

// Without the check, a kind such as kDriveUnavailable would be built with empty text and leave a
// gap in its sentence.
AppError::AppError(Kind kind) : kind_(kind) { assert(!carries_value(kind)); }

// Keeps the cause twice: its text for message() and source(), and the code itself for callers that
// branch on io_code().
AppError AppError::io(std::error_code cause) {
  AppError e(Kind::kIo, cause.message());
  e.io_code_ = cause;
  return e;
}
// With no code to keep, io_code() stays at its default, which tests as no error although this is
// one.
AppError AppError::io(std::string cause_text) { return {Kind::kIo, std::move(cause_text)}; }
AppError AppError::settings(std::string cause_text) {
  return {Kind::kSettings, std::move(cause_text)};
}
AppError AppError::network(std::string cause_text) {
  return {Kind::kNetwork, std::move(cause_text)};
}
AppError AppError::database(DbError cause) {
  // The text has to be taken before the next line moves `cause` away.
  AppError e(Kind::kDatabase, cause.text());
  e.db_ = std::move(cause);
  return e;
}
AppError AppError::shell(std::string cause_text) { return {Kind::kShell, std::move(cause_text)}; }
AppError AppError::unexpected_file(std::string cause_text) {
  return {Kind::kUnexpectedFile, std::move(cause_text)};
}
AppError AppError::insufficient_space(std::string amount) {
  return {Kind::kInsufficientSpace, std::move(amount)};
}
AppError AppError::corrupt(std::string download) { return {Kind::kCorrupt, std::move(download)}; }
AppError AppError::invalid_location(std::string reason) {
  return {Kind::kInvalidLocation, std::move(reason)};
}
AppError AppError::drive_unavailable(std::string drive_name) {
  return {Kind::kDriveUnavailable, std::move(drive_name)};
}
AppError AppError::recycle_failed(std::string sentence) {
  return {Kind::kRecycleFailed, std::move(sentence)};
}

// Settings, Network, Database and UnexpectedFile also hold a cause but reach the default, so their
// text stays out of what the user sees.
std::string AppError::message() const {
  switch (kind_) {
    case Kind::kIo:
      return "The file system returned an error: " + text_;
    case Kind::kInsufficientSpace:
      return "Not enough free space. " + text_ + " more is needed.";
    case Kind::kCorrupt:
      return "A downloaded file is incomplete. Download " + text_ + " again.";
    case Kind::kInvalidLocation:
      return "This location can't be used. " + text_;
    case Kind::kDriveUnavailable:
      return "Connect " + text_ + " to open this file.";
    // The stored text is already the whole message.
    case Kind::kShell:
    case Kind::kRecycleFailed:
      return text_;
    default:
      // The ordinal is the index, so the table must keep the order of the enumeration. Its empty
      // entries belong to kinds handled above; a table one entry short would still compile and
      // give an empty message here.
      return std::string(kMessages[static_cast<size_t>(kind_)]);
  }
}

// An empty cause still counts as one: the result then holds an empty string rather than nothing.
std::optional<std::string> AppError::source() const {
  switch (kind_) {
    case Kind::kIo:
    case Kind::kSettings:
    case Kind::kNetwork:
    case Kind::kDatabase:
    case Kind::kShell:
    case Kind::kUnexpectedFile:
      return text_;
    default:
      return std::nullopt;
  }
}

// Causes may quote file names, which need not be UTF-8; JSON text must be.
std::string AppError::into_ipc_error() && { return nlohmann::json(utf8_lossy(message())).dump(); }

// Divides by 1000 until the value prints below 1000.0 or the units run out. 999'949 stops at
// 999.949 and prints "999.9 KB"; 999'950 reaches 999.95, is divided once more and prints "1.0 MB".
// From 999.95 TB on there is no larger unit, so the number just grows.
std::string format_size(uint64_t bytes) {
  static constexpr std::array<const char*, 5> kUnits = {"B", "KB", "MB", "GB", "TB"};
  auto value = static_cast<double>(bytes);
  size_t unit = 0;
  // 999.95 and above would print as 1000.0.
  while (value >= 999.95 && unit + 1 < kUnits.size()) {
    value /= 1000.0;
    ++unit;
  }
  // Ample room: the largest 64-bit count prints as "18446744.1 TB".
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

}  // namespace lumetra
