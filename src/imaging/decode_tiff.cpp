// TIFF through libtiff: the first directory, read as RGBA by libtiff's generic reader (any
// photometric, bit depth, compression, strips or tiles), kept as RGB when it has no alpha.
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>

#include <tiffio.h>

#include "base/c_handle.h"
#include "imaging/decoders.h"

namespace lumetra::imaging::detail {
namespace {

struct Client {
  ByteReader* reader;
  uint64_t size;
  std::optional<AppError> error;
};

tmsize_t read_proc(thandle_t handle, void* data, tmsize_t length) {
  auto* client = static_cast<Client*>(handle);
  if (length < 0) return -1;
  auto got = client->reader->read(static_cast<uint8_t*>(data), static_cast<size_t>(length));
  if (!got) {
    client->error = got.error();
    return -1;
  }
  return static_cast<tmsize_t>(*got);
}

tmsize_t write_proc(thandle_t /*handle*/, void* /*data*/, tmsize_t /*length*/) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
  auto* client = static_cast<Client*>(handle);
  uint64_t base = whence == SEEK_CUR   ? client->reader->position()
                  : whence == SEEK_END ? client->size
                                       : 0;
  auto moved = client->reader->seek(base + offset);
  if (!moved) {
    client->error = moved.error();
    return static_cast<toff_t>(-1);
  }
  return base + offset;
}

int close_proc(thandle_t /*handle*/) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<Client*>(handle)->size; }
int map_proc(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) { return 0; }
void unmap_proc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// libtiff's messages would go to standard error; failures show in its return values.
int quiet(TIFF* /*tif*/, void* /*user*/, const char* /*module*/, const char* /*fmt*/,
          va_list /*args*/) {
  return 1;
}

// An open TIFF read through the reader, its first directory read; errors and warnings dropped.
class OpenTiff {
 public:
  static Result<OpenTiff> open(ByteReader& reader, const DecodeOptions& options) {
    OpenTiff tiff(reader);
    if (!tiff.opts_) return unreadable();
    TIFFOpenOptionsSetMaxSingleMemAlloc(tiff.opts_.get(),
                                        static_cast<tmsize_t>(options.memory_limit));
    TIFFOpenOptionsSetErrorHandlerExtR(tiff.opts_.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(tiff.opts_.get(), quiet, nullptr);
    tiff.client_->size = LM_TRY(reader.size());
    // "m": never map the file; every byte comes through the reader.
    tiff.tif_.reset(TIFFClientOpenExt("image", "rm", tiff.client_.get(), read_proc, write_proc,
                                      seek_proc, close_proc, size_proc, map_proc, unmap_proc,
                                      tiff.opts_.get()));
    if (!tiff.tif_) return tiff.failed();
    return tiff;
  }

  TIFF* get() const { return tif_.get(); }

  // The reader's error when one stopped libtiff, else unreadable.
  tl::unexpected<AppError> failed() const {
    if (client_->error) return fail(*client_->error);
    return unreadable();
  }

  // IFD0's Orientation, kUpright when absent or out of range.
  Orientation orientation() const {
    uint16_t value = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_ORIENTATION, &value);
    if (value < ORIENTATION_TOPLEFT || value > ORIENTATION_LEFTBOT) return Orientation::kUpright;
    return static_cast<Orientation>(value);
  }

 private:
  explicit OpenTiff(ByteReader& reader)
      : client_(std::make_unique<Client>(Client{&reader, 0, std::nullopt})),
        opts_(TIFFOpenOptionsAlloc()) {}

  std::unique_ptr<Client> client_;  // libtiff keeps its address
  CHandle<TIFFOpenOptions, &TIFFOpenOptionsFree> opts_;
  CHandle<TIFF, &TIFFClose> tif_;
};

}  // namespace

Result<Orientation> tiff_orientation(ByteReader& reader) {
  Result<OpenTiff> tiff = OpenTiff::open(reader, {});
  if (!tiff) {
    if (tiff.error().kind() == AppError::Kind::kIo) return tl::unexpected(tiff.error());
    return Orientation::kUpright;
  }
  return tiff->orientation();
}

Result<Decoded> decode_tiff(ByteReader& reader, const DecodeOptions& options) {
  OpenTiff tiff = LM_TRY(OpenTiff::open(reader, options));
  TIFF* tif = tiff.get();
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
    return tiff.failed();
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif, message)) return tiff.failed();
  uint16_t extra_count = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  const bool alpha = extra_count > 0;

  const Size size{width, height};
  auto image = LM_TRY(allocate_image(size, PixelFormat::kRgba, options));
  // libtiff fills 32-bit words whose bytes in memory are R, G, B, A on little-endian machines.
  static_assert(std::endian::native == std::endian::little);
  // Asked for the orientation the file has, libtiff's reader flips nothing and lays the rows out
  // as stored; decode_file then turns the picture upright, as for every other format.
  if (!TIFFReadRGBAImageOriented(tif, width, height,
                                 reinterpret_cast<uint32_t*>(image.pixels.data()),
                                 static_cast<int>(tiff.orientation()), 1))
    return tiff.failed();
  if (!alpha) {
    size_t pixels = size_t{width} * height;
    uint8_t* p = image.pixels.data();
    for (size_t i = 0; i < pixels; ++i) {
      p[3 * i] = p[4 * i];
      p[3 * i + 1] = p[4 * i + 1];
      p[3 * i + 2] = p[4 * i + 2];
    }
    image.pixels.resize(pixels * 3);
    image.format = PixelFormat::kRgb;
  }
  return Decoded{std::move(image), size};
}

}  // namespace lumetra::imaging::detail
