// JPEG through libjpeg(-turbo). libjpeg reports errors by longjmp: every function below that
// calls into it sets its own jump point first and keeps no object with a destructor alive
// across those calls, so the jump skips only C frames and trivial ones.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/decoders.h"
#include "imaging/jpeg_errors.h"

namespace lumetra::imaging::detail {
namespace {

struct Source {
  jpeg_source_mgr pub;
  ByteReader* reader;
  std::optional<AppError> error;

  // The next chunk into pub; false at the end of the input or on a read error.
  bool refill() {
    auto chunk = reader->next_chunk();
    if (!chunk) {
      error = chunk.error();
      return false;
    }
    pub.next_input_byte = chunk->data();
    pub.bytes_in_buffer = chunk->size();
    return !chunk->empty();
  }
  bool skip(size_t n) {
    auto moved = reader->seek(reader->position() + n);
    if (!moved) error = moved.error();
    return moved.has_value();
  }
};

Source* source_of(j_decompress_ptr cinfo) { return reinterpret_cast<Source*>(cinfo->src); }

void init_source(j_decompress_ptr /*cinfo*/) {}
void term_source(j_decompress_ptr /*cinfo*/) {}

// A file that ends early is damaged: libjpeg would pad it with grey and call it a picture.
boolean fill_input_buffer(j_decompress_ptr cinfo) {
  if (!source_of(cinfo)->refill()) ERREXIT(cinfo, JERR_INPUT_EOF);
  return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
  if (num_bytes <= 0) return;
  Source* src = source_of(cinfo);
  auto n = static_cast<size_t>(num_bytes);
  if (n <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
    return;
  }
  n -= src->pub.bytes_in_buffer;
  src->pub.bytes_in_buffer = 0;
  if (!src->skip(n)) ERREXIT(cinfo, JERR_INPUT_EOF);
}

class JpegReader {
 public:
  explicit JpegReader(ByteReader& reader) {
    cinfo_.err = err_.install();
    src_.pub.init_source = init_source;
    src_.pub.fill_input_buffer = fill_input_buffer;
    src_.pub.skip_input_data = skip_input_data;
    src_.pub.resync_to_restart = jpeg_resync_to_restart;
    src_.pub.term_source = term_source;
    src_.pub.next_input_byte = nullptr;
    src_.pub.bytes_in_buffer = 0;
    src_.reader = &reader;
  }
  ~JpegReader() { jpeg_destroy_decompress(&cinfo_); }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  bool read_header() {
    if (setjmp(err_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    cinfo_.src = &src_.pub;
    if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) return false;
    multiple_scans_ = jpeg_has_multiple_scans(&cinfo_) == TRUE;
    return true;
  }

  // Starts decoding at 1/denom scale into `space`, with libjpeg's own buffers capped at `limit`.
  bool start(unsigned denom, J_COLOR_SPACE space, uint64_t limit) {
    if (setjmp(err_.jump)) return false;
    cinfo_.scale_num = 1;
    cinfo_.scale_denom = denom;
    cinfo_.out_color_space = space;
    cinfo_.mem->max_memory_to_use = static_cast<long>(limit);
    return jpeg_start_decompress(&cinfo_) == TRUE;
  }

  bool read_rows(JSAMPROW* rows, JDIMENSION count) {
    if (setjmp(err_.jump)) return false;
    while (cinfo_.output_scanline < count) {
      JDIMENSION line = cinfo_.output_scanline;
      if (jpeg_read_scanlines(&cinfo_, rows + line, count - line) == 0) return false;
    }
    return true;
  }

  bool read_row(JSAMPROW row) {
    if (setjmp(err_.jump)) return false;
    return jpeg_read_scanlines(&cinfo_, &row, 1) == 1;
  }

  bool multiple_scans() const { return multiple_scans_; }
  jpeg_decompress_struct& info() { return cinfo_; }
  std::optional<AppError>& read_error() { return src_.error; }

 private:
  JpegErrors err_{};
  jpeg_decompress_struct cinfo_{};
  Source src_{};
  bool multiple_scans_ = false;
};

// Adobe's CMYK JPEGs store inverted ink values; multiplying by K gives RGB.
void cmyk_to_rgb(uint8_t* row, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x) {
    unsigned c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    row[3 * x] = static_cast<uint8_t>((c * k + 127) / 255);
    row[3 * x + 1] = static_cast<uint8_t>((m * k + 127) / 255);
    row[3 * x + 2] = static_cast<uint8_t>((y * k + 127) / 255);
  }
}

// The largest reduction of 1/2, 1/4, 1/8 that keeps both sides at least `least`.
unsigned scale_denominator(Size stored, const DecodeOptions& options) {
  if (!options.least_size) return 1;
  Size least = options.least_size(stored);
  for (unsigned denom : {8u, 4u, 2u}) {
    uint32_t w = (stored.width + denom - 1) / denom;
    uint32_t h = (stored.height + denom - 1) / denom;
    if (w >= least.width && h >= least.height) return denom;
  }
  return 1;
}

Result<Decoded> fail_with(JpegReader& jpeg) {
  if (jpeg.read_error()) return fail(std::move(*jpeg.read_error()));
  return unreadable();
}

}  // namespace

Result<Decoded> decode_jpeg(ByteReader& reader, const DecodeOptions& options) {
  JpegReader jpeg(reader);
  if (!jpeg.read_header()) return fail_with(jpeg);
  jpeg_decompress_struct& info = jpeg.info();
  Size stored{info.image_width, info.image_height};

  bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
  J_COLOR_SPACE space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  PixelFormat format = gray ? PixelFormat::kGray : PixelFormat::kRgb;

  unsigned denom = scale_denominator(stored, options);
  Size out{(stored.width + denom - 1) / denom, (stored.height + denom - 1) / denom};
  // Progressive files keep every coefficient of the full-size picture until the last scan.
  uint64_t coefficients = 0;
  if (jpeg.multiple_scans()) {
    coefficients = uint64_t{(stored.width + 7) / 8} * ((stored.height + 7) / 8) * 64 *
                   sizeof(JCOEF) * static_cast<uint64_t>(info.num_components);
  }
  // CMYK rows are decoded four bytes a pixel and then narrowed in place.
  uint64_t cmyk_row = cmyk ? uint64_t{out.width} * 4 : 0;
  auto image = LM_TRY(allocate_image(out, format, options, coefficients + cmyk_row));

  if (!jpeg.start(denom, space, options.memory_limit - image.pixels.size())) return fail_with(jpeg);
  if (info.output_width != out.width || info.output_height != out.height) return unreadable();

  if (!cmyk) {
    std::vector<JSAMPROW> rows(out.height);
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = image.pixels.data() + y * image.row_bytes();
    if (!jpeg.read_rows(rows.data(), out.height)) return fail_with(jpeg);
  } else {
    bool inverted = info.saw_Adobe_marker;
    std::vector<uint8_t> row(cmyk_row);
    for (uint32_t y = 0; y < out.height; ++y) {
      if (!jpeg.read_row(row.data())) return fail_with(jpeg);
      cmyk_to_rgb(row.data(), out.width, inverted);
      std::memcpy(image.pixels.data() + y * image.row_bytes(), row.data(), image.row_bytes());
    }
  }
  return Decoded{std::move(image), stored};
}

}  // namespace lumetra::imaging::detail
