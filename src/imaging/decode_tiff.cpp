// TIFF through libtiff: the first directory, read as RGBA by libtiff's generic reader (any
// photometric, bit depth, compression, strips or tiles), kept as RGB when it has no alpha.
#include <bit>
#include <cstdarg>
#include <cstdio>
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

}  // namespace

Result<Decoded> decode_tiff(ByteReader& reader, const DecodeOptions& options) {
  Client client{&reader, LM_TRY(reader.size()), std::nullopt};
  auto failed = [&]() -> Result<Decoded> {
    if (client.error) return fail(std::move(*client.error));
    return unreadable();
  };
  CHandle<TIFFOpenOptions, &TIFFOpenOptionsFree> opts(TIFFOpenOptionsAlloc());
  if (!opts) return unreadable();
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), static_cast<tmsize_t>(options.memory_limit));
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), quiet, nullptr);
  // "m": never map the file; every byte comes through the reader.
  CHandle<TIFF, &TIFFClose> tif(TIFFClientOpenExt("image", "rm", &client, read_proc, write_proc,
                                                  seek_proc, close_proc, size_proc, map_proc,
                                                  unmap_proc, opts.get()));
  if (!tif) return failed();

  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
    return failed();
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), message)) return failed();
  uint16_t extra_count = 0;
  uint16_t* extra_types = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);
  const bool alpha = extra_count > 0;

  const Size size{width, height};
  auto image = LM_TRY(allocate_image(size, PixelFormat::kRgba, options));
  // libtiff fills 32-bit words whose bytes in memory are R, G, B, A on little-endian machines.
  static_assert(std::endian::native == std::endian::little);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height,
                                 reinterpret_cast<uint32_t*>(image.pixels.data()),
                                 ORIENTATION_TOPLEFT, 1))
    return failed();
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
