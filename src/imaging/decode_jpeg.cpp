// JPEG through libjpeg(-turbo). libjpeg reports errors by longjmp: every function below that
// calls into it sets its own jump point first and keeps no object with a destructor alive
// across those calls, so the jump skips only C frames and trivial ones.
#include <algorithm>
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

  // Sets the output to num/8 of the stored size in `space` and computes what libjpeg makes of it.
  bool plan(unsigned num, J_COLOR_SPACE space) {
    if (setjmp(err_.jump)) return false;
    cinfo_.scale_num = num;
    cinfo_.scale_denom = 8;
    cinfo_.out_color_space = space;
    jpeg_calc_output_dimensions(&cinfo_);
    return true;
  }

  // Starts decoding as planned, with libjpeg's own large buffers capped at `limit`.
  bool start(uint64_t limit) {
    if (setjmp(err_.jump)) return false;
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

// The smallest scale num/8 (libjpeg decodes at any eighth) that keeps both sides at least as
// large as the caller needs.
unsigned scale_eighths(Size stored, const DecodeOptions& options) {
  if (!options.least_size) return 8;
  Size least = options.least_size(stored);
  for (unsigned num = 1; num < 8; ++num) {
    uint64_t w = (uint64_t{stored.width} * num + 7) / 8;
    uint64_t h = (uint64_t{stored.height} * num + 7) / 8;
    if (w >= least.width && h >= least.height) return num;
  }
  return 8;
}

// What libjpeg allocates besides the output picture, from its plan. Files with several scans
// (progressive ones) keep every coefficient of the stored picture until the last scan, whatever
// the output scale. The sample rows of each component are kept for a few row groups at the
// scaled size (the main buffer with its context rows and the upsampler's rows); counting four
// groups of each covers both. Tables and the decoder's other fixed state stay under 256 KiB.
uint64_t working_bytes(const jpeg_decompress_struct& info, bool multiple_scans) {
  uint64_t bytes = uint64_t{256} << 10;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    const uint64_t blocks_wide = (comp.width_in_blocks + comp.h_samp_factor - 1) /
                                 comp.h_samp_factor * comp.h_samp_factor;
    if (multiple_scans) {
      const uint64_t blocks_high = (comp.height_in_blocks + comp.v_samp_factor - 1) /
                                   comp.v_samp_factor * comp.v_samp_factor;
      bytes += blocks_wide * blocks_high * DCTSIZE2 * sizeof(JCOEF);
    }
    const uint64_t group_rows = uint64_t(info.max_v_samp_factor) * DCTSIZE;
    const uint64_t scaled_width = std::max<uint64_t>(blocks_wide * DCTSIZE, info.output_width);
    bytes += 4 * scaled_width * group_rows;
  }
  return bytes;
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

  if (!jpeg.plan(scale_eighths(stored, options), space)) return fail_with(jpeg);
  Size out{info.output_width, info.output_height};
  // CMYK rows are decoded four bytes a pixel and then narrowed in place.
  uint64_t cmyk_row = cmyk ? uint64_t{out.width} * 4 : 0;
  uint64_t working = working_bytes(info, jpeg.multiple_scans());
  auto image = LM_TRY(allocate_image(out, format, options, working + cmyk_row));

  if (!jpeg.start(working)) return fail_with(jpeg);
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
