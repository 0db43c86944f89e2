#include "pdf/document.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/file_util.h"
#include "base/utf8.h"

namespace lumetra::pdf {
namespace {

using Handle = Api::Handle;
using Session = Engine::Session;

constexpr unsigned long kPasswordError = 4;
constexpr int kBitmapBgra = 4;  // four bytes per pixel
constexpr int kBitmapBgrx = 3;  // four bytes per pixel, the fourth unused
constexpr unsigned long kOpaqueWhite = 0xFFFFFFFF;
// Draw annotations (0x01), and write the bytes in R, G, B, A order (0x10).
constexpr int kRenderFlags = 0x01 | 0x10;

// An engine handle closed, under the engine lock, by the Api function `Close`. Must not be
// destroyed while this thread holds a Session.
template <auto Close>
class Owned {
 public:
  Owned(const Engine& engine, Handle handle) : engine_(&engine), handle_(handle) {}
  ~Owned() {
    if (handle_ == nullptr) return;
    Session session(*engine_);
    (session.api().*Close)(handle_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Handle get() const { return handle_; }

 private:
  const Engine* engine_;
  Handle handle_;
};

// The open file the engine reads a document from, block by block, for as long as the document
// is open.
class SourceFile {
 public:
  static std::unique_ptr<SourceFile> open(const std::filesystem::path& path) {
    auto opened = open_regular_file(path);
    if (!opened) return nullptr;
    off_t end = ::lseek(opened->fd.get(), 0, SEEK_END);
    auto file = std::make_unique<SourceFile>();
    file->fd_ = std::move(opened->fd);
    file->access_.file_length = end < 0 ? 0 : static_cast<unsigned long>(end);
    file->access_.get_block = &SourceFile::get_block;
    file->access_.state = file.get();
    return file;
  }

  Api::FileAccess* access() { return &access_; }

 private:
  // The engine takes any non-zero answer to mean the whole block was read, so a short read is
  // continued until the block is full; a block that cannot be filled is a failure (0).
  static int get_block(void* state, unsigned long position, unsigned char* buffer,
                       unsigned long size) {
    const int fd = static_cast<SourceFile*>(state)->fd_.get();
    unsigned long done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd, buffer + done, size - done, static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      done += static_cast<unsigned long>(n);
    }
    return 1;
  }

  UniqueFd fd_;
  Api::FileAccess access_{};
};

std::optional<imaging::Image> render_page(const Engine& engine, Handle page, Handle form,
                                          float width, float height, uint32_t limit) {
  const auto size = render_size(width, height, limit);
  if (!size) return std::nullopt;
  const int w = static_cast<int>(size->first);
  const int h = static_cast<int>(size->second);
  imaging::Image out;
  out.width = size->first;
  out.height = size->second;
  out.format = imaging::PixelFormat::kRgba;
  out.pixels.resize(out.row_bytes() * out.height);  // before the lock: nothing throws under it

  Handle bitmap_handle;
  {
    Session session(engine);
    bitmap_handle = session.api().bitmap_create(w, h, kBitmapBgra, nullptr, 0);
  }
  if (bitmap_handle == nullptr) return std::nullopt;
  Owned<&Api::bitmap_destroy> bitmap(engine, bitmap_handle);
  int format, got_w, got_h, stride;
  const uint8_t* buffer;
  {
    Session session(engine);
    const Api& api = session.api();
    api.bitmap_fill_rect(bitmap.get(), 0, 0, w, h, kOpaqueWhite);
    api.render_page_bitmap(bitmap.get(), page, 0, 0, w, h, 0, kRenderFlags);
    if (form != nullptr) api.ffl_draw(form, bitmap.get(), page, 0, 0, w, h, 0, kRenderFlags);
    format = api.bitmap_get_format(bitmap.get());
    got_w = api.bitmap_get_width(bitmap.get());
    got_h = api.bitmap_get_height(bitmap.get());
    stride = api.bitmap_get_stride(bitmap.get());
    buffer = static_cast<const uint8_t*>(api.bitmap_get_buffer(bitmap.get()));
  }
  if ((format != kBitmapBgra && format != kBitmapBgrx) || got_w != w || got_h != h ||
      buffer == nullptr || stride < w * 4) {
    return std::nullopt;
  }
  // The bitmap's memory stays ours until it is destroyed; copying it needs no engine call.
  for (int y = 0; y < h; ++y) {
    uint8_t* dst = out.pixels.data() + static_cast<size_t>(y) * out.row_bytes();
    std::memcpy(dst, buffer + static_cast<size_t>(y) * static_cast<size_t>(stride),
                out.row_bytes());
    if (format == kBitmapBgrx) {
      for (int x = 0; x < w; ++x) dst[x * 4 + 3] = 0xFF;
    }
  }
  return out;
}

// The text inside the page box; empty when the text page cannot be loaded or its text is not
// valid UTF-16.
std::string page_text(const Engine& engine, Handle page, float width, float height) {
  Handle text_handle;
  {
    Session session(engine);
    text_handle = session.api().text_load_page(page);
  }
  if (text_handle == nullptr) return {};
  Owned<&Api::text_close_page> text_page(engine, text_handle);
  const double left = std::min(0.0f, width), top = std::max(0.0f, height);
  const double right = std::max(0.0f, width), bottom = std::min(0.0f, height);
  int length;
  {
    Session session(engine);
    length =
        session.api().text_get_bounded_text(text_page.get(), left, top, right, bottom, nullptr, 0);
  }
  if (length <= 0) return {};
  // One unit more than asked for, for the terminator the engine may write.
  std::vector<unsigned short> units(static_cast<size_t>(length) + 1);
  int written;
  {
    Session session(engine);
    written = session.api().text_get_bounded_text(text_page.get(), left, top, right, bottom,
                                                  units.data(), static_cast<int>(units.size()));
  }
  units.resize(static_cast<size_t>(std::clamp(written, 0, static_cast<int>(units.size()))));
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::u16string utf16(units.begin(), units.end());
  return utf16_to_utf8(utf16).value_or(std::string());
}

}  // namespace

std::vector<TextChunk> page_chunks(std::string_view text, uint32_t page) {
  std::vector<TextChunk> chunks;
  std::string current;
  size_t current_chars = 0;
  for (std::string_view word : split_white_space(text)) {
    const size_t word_chars = count_characters(word);
    if (!current.empty() && current_chars + word_chars + 1 > kChunkSize) {
      chunks.push_back({std::move(current), page});
      current.clear();
      current_chars = 0;
    }
    if (!current.empty()) {
      current += ' ';
      ++current_chars;
    }
    current.append(word);
    current_chars += word_chars;
  }
  if (!current.empty()) chunks.push_back({std::move(current), page});
  return chunks;
}

std::optional<std::pair<uint32_t, uint32_t>> render_size(float width, float height,
                                                         uint32_t limit) {
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  // Each direction is scaled on its own: a page larger than the limit in one direction only is
  // drawn compressed in that direction, and a page within the limit at one pixel per point.
  const auto side = [limit](float s) {
    const double scale = s > limit ? limit / static_cast<double>(s) : 1.0;
    return static_cast<uint32_t>(std::max(1.0, std::round(s * scale)));
  };
  return std::pair(side(width), side(height));
}

DocumentResult read_document(const Engine* engine, const std::filesystem::path& path) {
  if (engine == nullptr) return tl::unexpected(ReadFailure::kNeedsPdfSupport);
  std::unique_ptr<SourceFile> file = SourceFile::open(path);
  if (file == nullptr) return tl::unexpected(ReadFailure::kUnreadable);

  Handle document_handle;
  unsigned long error = 0;
  {
    // The last error is the engine's global state: read it under the same lock as the load.
    Session session(*engine);
    document_handle = session.api().load_custom_document(file->access(), nullptr);
    if (document_handle == nullptr) error = session.api().get_last_error();
  }
  if (document_handle == nullptr) {
    return tl::unexpected(error == kPasswordError ? ReadFailure::kProtected
                                                  : ReadFailure::kUnreadable);
  }
  // Destroyed in reverse order: the form environment, the document, then what they point into.
  auto form_info = std::make_unique<Api::FormFillInfo>();
  Owned<&Api::close_document> document(*engine, document_handle);
  Handle form_handle;
  int page_count;
  {
    Session session(*engine);
    const Api& api = session.api();
    form_handle = api.init_form_fill_environment(document.get(), form_info.get());
    if (form_handle != nullptr && api.get_form_type(document.get()) == 0) {
      api.exit_form_fill_environment(form_handle);
      form_handle = nullptr;
    }
    page_count = api.get_page_count(document.get());
  }
  Owned<&Api::exit_form_fill_environment> form(*engine, form_handle);

  DocumentContent content;
  const int pages = std::clamp(page_count, 0, static_cast<int>(kPageLimit));
  for (int i = 0; i < pages; ++i) {
    const auto number = static_cast<uint32_t>(i + 1);
    Handle page_handle;
    float width = 0, height = 0;
    {
      Session session(*engine);
      page_handle = session.api().load_page(document.get(), i);
      if (page_handle != nullptr) {
        width = session.api().get_page_width(page_handle);
        height = session.api().get_page_height(page_handle);
      }
    }
    if (page_handle == nullptr) return tl::unexpected(ReadFailure::kUnreadable);
    Owned<&Api::close_page> page(*engine, page_handle);
    if (i == 0) {
      content.first_page =
          render_page(*engine, page.get(), form.get(), width, height, kThumbnailRenderSize);
    }
    const std::string text = page_text(*engine, page.get(), width, height);
    if (count_characters(trim_white_space(text)) >= kTextThreshold) {
      for (TextChunk& chunk : page_chunks(text, number)) content.chunks.push_back(std::move(chunk));
    } else if (content.pages.size() < kPagePictureLimit) {
      auto picture = render_page(*engine, page.get(), form.get(), width, height, kPagePictureSize);
      if (picture) content.pages.push_back({number, std::move(*picture)});
    }
  }
  return content;
}

}  // namespace lumetra::pdf
