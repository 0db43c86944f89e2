// The error of every video operation: locating ffmpeg, probing, sampling frames. A plain value,
// safe to move between threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace lumetra::video {

class VideoError {
 public:
  enum class Kind : uint8_t {
    kMessage,   // a failure described in words (ffmpeg's last error line, "no video stream"...)
    kNoFfmpeg,  // no executable is located
    kCanceled,  // stopped by the cancel flag or by the faces sink
    kIo,        // starting the process, waiting for it or reading its output failed
  };

  static VideoError message(std::string text) { return {Kind::kMessage, std::move(text)}; }
  static VideoError no_ffmpeg() { return {Kind::kNoFfmpeg, {}}; }
  static VideoError canceled() { return {Kind::kCanceled, {}}; }
  static VideoError io(std::string text) { return {Kind::kIo, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The words of kMessage, the system's text of kIo; empty for the other kinds.
  const std::string& text() const { return text_; }

  bool operator==(const VideoError&) const = default;

 private:
  VideoError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

template <typename T>
using VideoResult = tl::expected<T, VideoError>;

inline tl::unexpected<VideoError> video_fail(VideoError error) {
  return tl::unexpected(std::move(error));
}

}  // namespace lumetra::video
