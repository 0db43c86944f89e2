// libjpeg reports errors by longjmp: the function that calls into it sets the jump point first
// and keeps no object with a destructor alive across those calls.
#include "imaging/jpeg_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "base/file_util.h"
#include "imaging/jpeg_errors.h"
#include "imaging/resample.h"

namespace lumetra::imaging {
namespace {

constexpr size_t kBufferBytes = 8 * 1024;

// Writes to `memory` when it is set, else to `fd`.
struct Destination {
  jpeg_destination_mgr pub;
  int fd;
  std::vector<uint8_t>* memory;
  int error;  // errno of the failed write, 0 while none failed
  std::array<uint8_t, kBufferBytes> buffer;

  bool write_out(size_t n) {
    const uint8_t* p = buffer.data();
    if (memory != nullptr) {
      memory->insert(memory->end(), p, p + n);
    } else if (Result<void> written = write_all(fd, p, n); !written) {
      error = written.error().io_code().value();
      return false;
    }
    pub.next_output_byte = buffer.data();
    pub.free_in_buffer = buffer.size();
    return true;
  }
};

Destination* destination_of(j_compress_ptr cinfo) {
  return reinterpret_cast<Destination*>(cinfo->dest);
}

void init_destination(j_compress_ptr cinfo) {
  Destination* dest = destination_of(cinfo);
  dest->pub.next_output_byte = dest->buffer.data();
  dest->pub.free_in_buffer = dest->buffer.size();
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  if (!destination_of(cinfo)->write_out(kBufferBytes)) ERREXIT(cinfo, JERR_FILE_WRITE);
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  Destination* dest = destination_of(cinfo);
  if (!dest->write_out(dest->buffer.size() - dest->pub.free_in_buffer))
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Runs the whole compression; false when libjpeg failed.
bool compress(jpeg_compress_struct& cinfo, detail::JpegErrors& err, jpeg_destination_mgr& dest,
              const Image& rgb, int quality) {
  if (setjmp(err.jump)) return false;
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest;
  cinfo.image_width = rgb.width;
  cinfo.image_height = rgb.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // Quality q of 50 or more scales the standard tables to 200 − 2q percent ((entry × scale +
  // 50) / 100, at least 1), and forcing baseline keeps every entry within 8 bits.
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = FALSE;
  // libjpeg's default halves chroma both ways; thumbnails keep every chroma sample.
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg only reads the rows, though its type says otherwise.
    auto* row = const_cast<JSAMPROW>(rgb.pixels.data() + cinfo.next_scanline * rgb.row_bytes());
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

bool fits(const Image& image) {
  return image.width != 0 && image.height != 0 && image.width <= kMaxJpegSide &&
         image.height <= kMaxJpegSide;
}

// Compresses `image` into `dest` (its fd or memory already set); the errno of a failed write
// when there was one, else 0 for success or -1 for an encoder failure.
int encode(const Image& image, Destination& dest, int quality) {
  Image converted;
  const Image* rgb = &image;
  if (image.format != PixelFormat::kRgb) {
    converted = to_rgb(image);
    rgb = &converted;
  }
  detail::JpegErrors err{};
  jpeg_compress_struct cinfo{};
  cinfo.err = err.install();
  dest.pub.init_destination = init_destination;
  dest.pub.empty_output_buffer = empty_output_buffer;
  dest.pub.term_destination = term_destination;
  dest.error = 0;
  const bool ok = compress(cinfo, err, dest.pub, *rgb, quality);
  jpeg_destroy_compress(&cinfo);
  if (ok) return 0;
  return dest.error != 0 ? dest.error : -1;
}

AppError encode_error(int code) {
  if (code > 0) return errno_error(code);
  return AppError::io("the JPEG encoder failed");
}

const char* const kSizeError = "a JPEG cannot hold a picture of that size";

}  // namespace

Result<void> write_jpeg(const Image& image, const std::filesystem::path& path, int quality) {
  if (!fits(image)) return fail(AppError::io(kSizeError));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return fail(errno_error());
  auto dest = std::make_unique<Destination>();
  dest->fd = fd.get();
  dest->memory = nullptr;
  if (const int code = encode(image, *dest, quality); code != 0) return fail(encode_error(code));
  if (::close(fd.release()) != 0) return fail(errno_error());
  return {};
}

Result<std::vector<uint8_t>> encode_jpeg(const Image& image, int quality) {
  if (!fits(image)) return fail(AppError::io(kSizeError));
  std::vector<uint8_t> bytes;
  auto dest = std::make_unique<Destination>();
  dest->fd = -1;
  dest->memory = &bytes;
  if (const int code = encode(image, *dest, quality); code != 0) return fail(encode_error(code));
  return bytes;
}

}  // namespace lumetra::imaging
