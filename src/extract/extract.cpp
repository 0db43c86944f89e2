#include "extract/extract.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"
#include "extract/extract_video.h"
#include "extract/thumbnail.h"
#include "imaging/decode.h"
#include "ocr/camera_photo.h"
#include "ocr/recognition_picture.h"
#include "ocr/text_reader.h"
#include "pdf/engine.h"
#include "video/ffmpeg.h"

namespace lumetra::index {
namespace {

using Content = ExtractedContent;

// Pictures of at least this many bytes give the memory freed after them back to the system.
constexpr size_t kLargePictureBytes = size_t{64} << 20;

Content failed(FailReason reason) { return Content{Content::Failed{reason}}; }

// The smaller of the decoded picture and its reduction for text reading, when that reduction is
// large enough for the thumbnail and the encoder and gives both the same sizes as the decoded
// picture would: resizing a few megapixels less costs more than anything else they do.
const imaging::Image& thumbnail_source(const imaging::Image& picture, const imaging::Image& reading,
                                       uint32_t budget) {
  if (reading.empty() || reading.width >= picture.width) return picture;
  const imaging::Size need = least_decode_size(picture.size(), budget, false);
  const auto encoder = [budget](imaging::Size size) {
    return embed::image_prep::target_size(size.width, size.height, budget);
  };
  const bool covers = reading.width >= need.width && reading.height >= need.height;
  const bool same_sizes = thumbnail_size(reading.size()) == thumbnail_size(picture.size()) &&
                          encoder(reading.size()) == encoder(picture.size());
  return covers && same_sizes ? reading : picture;
}

// The content of a decoded picture: its text, thumbnail (written to `thumb`) and encoder input.
// Takes the picture, so that it and its share of the decode budget are gone when this returns.
Content picture_content(imaging::Decoded decoded,  // NOLINT(performance-unnecessary-value-param)
                        std::optional<bool> text_read, const ExtractContext& context,
                        const std::filesystem::path& thumb) {
  Content::Image image;
  image.text_read = text_read;
  const imaging::Image& picture = decoded.image;
  imaging::Image reading;
  if (text_read.value_or(false)) {
    reading = ocr::recognition_picture(picture);
    image.text = ocr::recognize_text(reading);
  }
  const imaging::Image& source = thumbnail_source(picture, reading, context.image_token_budget);
  image.thumb = write_thumbnail(source, thumb);
  image.prepared = embed::image_prep::prepare_image(source, context.image_token_budget);
  image.width = decoded.stored.width;
  image.height = decoded.stored.height;
  return Content{std::move(image)};
}

ExtractedContent extract_image(const ScanEntry& entry, const ExtractContext& context,
                               const std::filesystem::path& thumb) {
  // The camera test needs no decoding; doing it first lets a camera photo, whose text is never
  // read, be decoded at the smaller size that the thumbnail and the encoder need.
  std::optional<bool> text_read;
  if (context.read_text) text_read = !ocr::is_camera_photo(entry.path);
  const bool read_text = text_read.value_or(false);

  imaging::DecodeOptions options;
  options.least_size = [&](imaging::Size stored) {
    return least_decode_size(stored, context.image_token_budget, read_text);
  };
  auto decoded = imaging::decode_file(entry.path, options);
  if (!decoded) {
    const AppError& error = decoded.error();
    const bool locked = error.kind() == AppError::Kind::kIo && is_locked_error(error.io_code());
    return failed(locked ? FailReason::kLocked : FailReason::kUnreadable);
  }
  const bool large = decoded->image.pixels.size() >= kLargePictureBytes;
  Content content = picture_content(std::move(*decoded), text_read, context, thumb);
  // What a large picture's text reading, reductions and thumbnail freed stays in this thread's
  // allocator arena, where glibc keeps it for reuse (its thresholds for giving memory back rise
  // with the blocks it has seen); every thread would keep as much. It goes back to the system.
  if (large) ::malloc_trim(0);
  return content;
}

ExtractedContent extract_document(const ScanEntry& entry, const ExtractContext& context,
                                  const std::filesystem::path& thumb) {
  auto read = pdf::read_document(entry.path);
  if (!read) {
    switch (read.error()) {
      case pdf::ReadFailure::kNeedsPdfSupport:
        return failed(FailReason::kNeedsPdfSupport);
      case pdf::ReadFailure::kProtected:
        return failed(FailReason::kProtected);
      case pdf::ReadFailure::kUnreadable:
        return failed(FailReason::kUnreadable);
    }
    return failed(FailReason::kUnreadable);
  }

  Content::Document document;
  document.chunks = std::move(read->chunks);
  if (read->first_page) {
    document.thumb = write_thumbnail(*read->first_page, thumb);
    read->first_page.reset();
  }
  document.pages.reserve(read->pages.size());
  for (pdf::PagePicture& page : read->pages) {
    document.pages.push_back(
        {page.page, embed::image_prep::prepare_image(page.picture, context.image_token_budget)});
    page.picture = {};  // each rendering is let go as soon as it is prepared
  }
  return Content{std::move(document)};
}

}  // namespace

Engines loaded_engines() { return {pdf::engine_loaded(), video::ffmpeg_ready()}; }

bool is_locked_error(std::error_code code) {
  if (code.category() != std::generic_category() && code.category() != std::system_category()) {
    return false;
  }
  const int value = code.value();
  return value == EACCES || value == EPERM || value == EAGAIN || value == EWOULDBLOCK;
}

imaging::Size least_decode_size(imaging::Size stored, uint32_t budget, bool read_text) {
  imaging::Size need = thumbnail_size(stored);
  const embed::image_prep::Size encoder =
      embed::image_prep::target_size(stored.width, stored.height, budget);
  need.width = std::max(need.width, encoder.width);
  need.height = std::max(need.height, encoder.height);
  if (read_text) {
    const auto [width, height] = ocr::recognition_size(stored.width, stored.height);
    need.width = std::max(need.width, width);
    need.height = std::max(need.height, height);
  }
  return need;
}

ExtractedFile extract_file(const ScanEntry& entry, const ExtractContext& context,
                           const std::filesystem::path& thumb) {
  ExtractedFile file{entry.path, entry.fingerprint, entry.size, entry.modified, entry.kind, {}};
  // Storing records paths as UTF-8 text; a name with other bytes would be recorded under a path
  // that no longer names the file, so it is not indexed at all.
  const std::string& native = entry.path.native();
  if (path_utf8(entry.path) != native) {
    file.content = failed(FailReason::kUnreadableName);
    return file;
  }
  switch (entry.kind) {
    case FileKind::kImage:
      file.content = extract_image(entry, context, thumb);
      break;
    case FileKind::kDocument:
      file.content = context.engines.pdf_ready ? extract_document(entry, context, thumb)
                                               : failed(FailReason::kNeedsPdfSupport);
      break;
    case FileKind::kVideo:
      file.content = context.engines.video_ready ? extract_video(entry, context, thumb)
                                                 : failed(FailReason::kNeedsVideoSupport);
      break;
  }
  return file;
}

}  // namespace lumetra::index
