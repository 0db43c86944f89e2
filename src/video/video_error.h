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
};

template <typename T>
using VideoResult = tl::expected<T, VideoError>;

// Named as the function it stands for, and called like one.
inline constexpr auto& video_fail =  // NOLINT(readability-identifier-naming)
    kinded_fail<VideoError>;

}  // namespace lumetra::video
