// The two small vocabularies that describe indexed files everywhere: what kind of file it is,
// and why a file is not indexed. In memory they are ordinals; in the database, in JSON and on the
// pages they are the lower-case texts below. Plain values, usable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumetra::index {

enum class FileKind : uint8_t { kImage = 0, kDocument = 1, kVideo = 2 };

enum class FailReason : uint8_t {
  kUnreadable = 0,         // the file cannot be opened or decoded
  kLocked = 1,             // the file cannot be read for lack of permission or because it is locked
  kProtected = 2,          // the PDF needs a password
  kModel = 3,              // nothing could be embedded and the model failed at least once
  kEmpty = 4,              // the file yielded nothing to embed
  kUnsupported = 5,        // a kind of file that is not indexed
  kNeedsVideoSupport = 6,  // a video while no ffmpeg executable is available
  kNeedsPdfSupport = 7,    // a PDF while the PDF engine is not loaded
  kInaccessible = 8,       // an entry the folder walk could not read
  kUnreadableName = 9,     // a file whose name is not valid UTF-8, which a row cannot hold
  kNoVideo = 10,           // a video file in which ffmpeg finds no video stream (sound only)
};

inline constexpr std::array<std::string_view, 3> kFileKindTexts = {"image", "document", "video"};
// Reasons are only ever appended: the texts are stored, and a library written by a later version
// may hold one an earlier version does not know (it reads as "unreadable" there).
inline constexpr std::array<std::string_view, 11> kFailReasonTexts = {"unreadable",
                                                                      "locked",
                                                                      "protected",
                                                                      "model",
                                                                      "empty",
                                                                      "unsupported",
                                                                      "needsVideoSupport",
                                                                      "needsPdfSupport",
                                                                      "inaccessible",
                                                                      "unreadableName",
                                                                      "noVideo"};

constexpr std::string_view to_text(FileKind kind) {
  return kFileKindTexts[static_cast<size_t>(kind)];
}
constexpr std::string_view to_text(FailReason reason) {
  return kFailReasonTexts[static_cast<size_t>(reason)];
}

// The kind whose text is exactly `text`; nothing for any other text.
constexpr std::optional<FileKind> parse_file_kind(std::string_view text) {
  for (size_t i = 0; i < kFileKindTexts.size(); ++i) {
    if (kFileKindTexts[i] == text) return static_cast<FileKind>(i);
  }
  return std::nullopt;
}

// The reason whose text is exactly `text`; nothing for any other text (an unrecognised stored
// reason counts as none).
constexpr std::optional<FailReason> parse_fail_reason(std::string_view text) {
  for (size_t i = 0; i < kFailReasonTexts.size(); ++i) {
    if (kFailReasonTexts[i] == text) return static_cast<FailReason>(i);
  }
  return std::nullopt;
}

}  // namespace lumetra::index
