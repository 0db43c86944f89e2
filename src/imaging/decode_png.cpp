// PNG through libpng. libpng reports errors by longjmp: every function below that calls into it
// sets its own jump point first and keeps no object with a destructor alive across the calls.
#include <csetjmp>
#include <optional>
#include <vector>

#include <png.h>

#include "imaging/decoders.h"

namespace lumetra::imaging::detail {
namespace {

// The core writes no log: warnings are dropped, and an error jumps back to the caller itself,
// since libpng prints the message when the handler returns.
void drop_warning(png_structp /*png*/, png_const_charp /*message*/) {}
[[noreturn]] void jump_on_error(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}

class PngReader {
 public:
  explicit PngReader(ByteReader& reader) : reader_(reader) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, jump_on_error, drop_warning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  // Reads the header and sets up the conversion to 8-bit samples; fills size and channels.
  bool read_header(Size& size, int& channels) {
    if (!png_ || !info_) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, this, read_fn);
    png_read_info(png_, info_);
    png_set_expand(png_);  // palette to RGB, low bit depths to 8, tRNS to alpha
    // 16-bit samples keep their high byte, as leptonica reads PNG: tesseract's own tool then
    // reads the same text from the file as text reading does from this picture.
    png_set_strip_16(png_);
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    size = {png_get_image_width(png_, info_), png_get_image_height(png_, info_)};
    channels = png_get_channels(png_, info_);
    return png_get_bit_depth(png_, info_) == 8;
  }

  bool read_image(png_bytepp rows) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rows);
    return true;
  }

  std::optional<AppError>& read_error() { return error_; }

 private:
  static void read_fn(png_structp png, png_bytep data, size_t length) {
    auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
    if (!self->read_exact(data, length)) png_error(png, "read failed");
  }
  bool read_exact(uint8_t* data, size_t length) {
    auto got = reader_.read(data, length);
    if (!got) error_ = got.error();
    return got && *got == length;
  }

  ByteReader& reader_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::optional<AppError> error_;
};

}  // namespace

Result<Decoded> decode_png(ByteReader& reader, const DecodeOptions& options) {
  PngReader png(reader);
  auto failed = [&]() -> Result<Decoded> {
    if (png.read_error()) return fail(std::move(*png.read_error()));
    return unreadable();
  };
  Size size;
  int channels = 0;
  if (!png.read_header(size, channels) || channels < 1 || channels > 4) return failed();
  auto image = LM_TRY(allocate_image(size, static_cast<PixelFormat>(channels), options));
  std::vector<png_bytep> rows(size.height);
  for (uint32_t y = 0; y < size.height; ++y) rows[y] = image.pixels.data() + y * image.row_bytes();
  if (!png.read_image(rows.data())) return failed();
  return Decoded{std::move(image), size};
}

}  // namespace lumetra::imaging::detail
