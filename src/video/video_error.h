// The error of every video operation: locating ffmpeg, probing, sampling frames. A plain value,
// safe to move between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "base/failure.h"

namespace lumetra::video {

enum class VideoErrorKind : uint8_t {
  kMessage,   // a failure described in words (ffmpeg's last error line, "no video stream"...)
  kNoFfmpeg,  // no executable is located
  kCanceled,  // stopped by the cancel flag or by the faces sink
  kIo,        // starting the process, waiting for it or reading its output failed
};

// text() holds the words of kMessage and the system's text of kIo; it is empty for the others.
class VideoError : public KindedError<VideoErrorKind> {
 public:
  using KindedError::KindedError;

  static VideoError message(std::string text) { return {Kind::kMessage, std::move(text)}; }
  static VideoError no_ffmpeg() { return {Kind::kNoFfmpeg, {}}; }
  static VideoError canceled() { return {Kind::kCanceled, {}}; }
  static VideoError io(std::string text) { return {Kind::kIo, std::move(text)}; }

  // kMessage "no video stream" for a file whose streams ffmpeg lists, none of them a picture (a
  // sound-only MP4). It reads and compares as every other "no video stream", which also stands
  // for a file ffmpeg cannot read at all, so callers that only tell "unreadable" need not know
  // it; is_sound_only() lets the indexer say why instead.
  static VideoError sound_only() {
    VideoError error = message("no video stream");
    error.sound_only_ = true;
    return error;
  }
  bool is_sound_only() const { return sound_only_; }

 private:
  bool sound_only_ = false;
};

template <typename T>
using VideoResult = tl::expected<T, VideoError>;

// Named as the function it stands for, and called like one.
inline constexpr auto& video_fail =  // NOLINT(readability-identifier-naming)
    kinded_fail<VideoError>;

}  // namespace lumetra::video
