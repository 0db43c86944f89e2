// Content extraction: turns one file that the folder scan found new or changed into what storing
// needs to embed and record it (a decoded and prepared picture, a document's text and prepared
// page pictures, a video's prepared frames), or the reason the file cannot be indexed. It writes
// the file's thumbnail but runs no model.
//
// Thread contract: extract_file keeps no state between calls and only reads its context, so the
// files of a batch are extracted on many threads at once. PDF reading takes turns on the PDF
// engine's lock; pictures and videos proceed in parallel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "embed/image_prep.h"
#include "extract/file_kind.h"
#include "imaging/image.h"
#include "pdf/document.h"
#include "video/ffmpeg.h"
#include "video/sampling.h"

namespace lumetra::index {

// One file found by the folder scan.
struct ScanEntry {
  std::filesystem::path path;
  uint64_t size = 0;
  int64_t modified = 0;  // milliseconds since the Unix epoch
  FileKind kind = FileKind::kImage;
  std::optional<std::string> fingerprint;  // the content fingerprint, once computed
};

// The optional engines that PDFs and videos need, as found when a folder job started.
struct Engines {
  bool pdf_ready = false;    // the PDF engine is loaded
  bool video_ready = false;  // an ffmpeg executable is located
};

// What is available now: pdf::engine_loaded() and video::ffmpeg_ready().
Engines loaded_engines();

// How long one video's ffmpeg runs may take before they are killed and the video fails: the
// probe; a sampling pass that sends no frame bytes for `quiet`; a sampling pass in all, `base`
// plus `per_video_second` for each probed second (a full decode of a long video takes long).
struct VideoWatchdog {
  std::chrono::milliseconds probe = video::kProbeTimeLimit;
  std::chrono::milliseconds quiet = video::kSamplingQuietLimit;
  std::chrono::milliseconds base{300'000};
  std::chrono::milliseconds per_video_second{2'000};
};

// What every extraction of one batch shares; read only.
struct ExtractContext {
  uint32_t image_token_budget = 140;          // 280 for "high" image detail
  bool read_text = false;                     // the readTextInImages setting
  const std::atomic<bool>* cancel = nullptr;  // the index's cancel flag; stops video sampling
  Engines engines;                            // which kinds of files can be extracted at all
  VideoWatchdog video_watchdog;
};

using TextChunk = pdf::TextChunk;

struct PageImage {
  uint32_t page = 0;  // 1-based
  embed::image_prep::PreparedImage prepared;
};

// A kept frame of a video: its presentation time in milliseconds and its picture prepared for
// the encoder.
struct VideoFrame {
  uint32_t time_ms = 0;
  embed::image_prep::PreparedImage prepared;
};

// The variants of ExtractedContent.
namespace extracted {

struct Image {
  embed::image_prep::PreparedImage prepared;
  std::optional<std::string> thumb;  // absent when the thumbnail could not be written
  std::optional<std::string> text;   // absent when not read, nothing found, or reading failed
  uint32_t width = 0;                // upright: the orientation tag applied
  uint32_t height = 0;
  // Absent when reading text was off; false when skipped for a camera photo; true when
  // recognition ran, whether or not it found text.
  std::optional<bool> text_read;
};

struct Document {
  std::vector<TextChunk> chunks;  // in page order, within a page in reading order
  std::vector<PageImage> pages;   // pictures of text-poor pages, in page order
  std::optional<std::string> thumb;
};

struct Video {
  std::vector<VideoFrame> frames;  // in stream order, near-duplicates removed
  std::optional<std::string> thumb;
  uint32_t width = 0;  // display size (rotation applied)
  uint32_t height = 0;
  uint32_t duration_ms = 0;
};

struct Failed {
  FailReason reason = FailReason::kUnreadable;
};

// Video sampling was stopped by the cancel flag: storing records nothing for the file.
struct Canceled {};

}  // namespace extracted

struct ExtractedContent {
  using Image = extracted::Image;
  using Document = extracted::Document;
  using Video = extracted::Video;
  using Failed = extracted::Failed;
  using Canceled = extracted::Canceled;

  std::variant<Image, Document, Video, Failed, Canceled> value;

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&value);
  }
};

// One per extracted file, owned by the caller; storing consumes it.
struct ExtractedFile {
  std::filesystem::path path;
  std::optional<std::string> hash;  // the entry's fingerprint
  uint64_t size = 0;
  int64_t modified = 0;
  FileKind kind = FileKind::kImage;
  ExtractedContent content;
};

// Extracts `entry` by its kind. Never fails: every problem ends up in `content` as Failed with
// "unreadable", "locked", "protected", "needsPdfSupport" (also while the context's engines lack
// PDF), "needsVideoSupport" (also while they lack ffmpeg), "noVideo" (a video file with no video
// stream, such as a sound-only MP4) or (for a path that is not valid UTF-8, which could not be
// stored and reopened faithfully) "unreadableName", or as Canceled when the cancel flag stopped a
// video. The thumbnail is written to `thumb`, the file the caller chose for it in the library's
// thumbnails folder.
ExtractedFile extract_file(const ScanEntry& entry, const ExtractContext& context,
                           const std::filesystem::path& thumb);

// Whether a system error means the file is in use or access to it is denied (a "locked" file)
// rather than unreadable: EACCES, EPERM, EAGAIN/EWOULDBLOCK.
bool is_locked_error(std::error_code code);

// The least size the decoder must keep of a picture stored at `stored` size: on each side the
// larger of what the thumbnail, the vision encoder's input for `budget` tokens and, when
// `read_text`, the text reader need.
imaging::Size least_decode_size(imaging::Size stored, uint32_t budget, bool read_text);

}  // namespace lumetra::index
