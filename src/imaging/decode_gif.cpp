// GIF through giflib: the first frame, drawn on the logical screen. Areas the frame does not
// cover are the background colour, or transparent when the frame has a transparent index.
#include <algorithm>
#include <optional>
#include <vector>

#include <gif_lib.h>

#include "base/c_handle.h"
#include "imaging/decoders.h"

namespace lumetra::imaging::detail {
namespace {

// Carries an I/O error past giflib, whose read callback can only return a count.
struct ReadContext {
  ByteReader* reader;
  std::optional<AppError> error;
};

// giflib takes a count below `length` as a failed read, so the end of the input and an I/O error
// both stop it; only the latter sets ctx->error.
int read_fn(GifFileType* gif, GifByteType* data, int length) {
  auto* ctx = static_cast<ReadContext*>(gif->UserData);
  auto got = ctx->reader->read(data, static_cast<size_t>(std::max(length, 0)));
  if (!got) {
    ctx->error = got.error();
    return 0;
  }
  return static_cast<int>(*got);
}

void close_gif(GifFileType* gif) {
  int error = 0;
  DGifCloseFile(gif, &error);
}
using GifPtr = CHandle<GifFileType, &close_gif>;

struct Transparency {
  bool present = false;
  int index = -1;
};

// The graphic control extension of the frame that follows, if this extension is one.
void read_extension(GifFileType* gif, Transparency& transparency, bool& ok) {
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
    ok = false;
    return;
  }
  while (block != nullptr) {
    // block[0] is the block's length and its data starts at block[1]: the flags, two bytes of
    // delay, then the index. Bit 0 of the flags says the index counts, so 4, 1, 0, 0, 7 makes
    // index 7 transparent.
    if (code == GRAPHICS_EXT_FUNC_CODE && block[0] >= 4 && (block[1] & 1) != 0)
      transparency = {true, block[4]};
    code = 0;  // only the first block of an extension carries the fields
    // Runs until giflib returns a null block, since the whole extension must be consumed before
    // the next record can be read.
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
      ok = false;
      return;
    }
  }
}

}  // namespace

Result<Decoded> decode_gif(ByteReader& reader, const DecodeOptions& options) {
  ReadContext ctx{&reader, std::nullopt};
  // A stored I/O error wins over unreadable, so a failing disk is not reported as a damaged
  // picture. It is moved out, so call this only when returning.
  auto failed = [&]() -> Result<Decoded> {
    if (ctx.error) return fail(std::move(*ctx.error));
    return unreadable();
  };
  int open_error = 0;
  // DGifOpen already reads the header through read_fn. `ctx` is declared before `gif` and so
  // outlives the handle that points to it.
  GifPtr gif(DGifOpen(&ctx, read_fn, &open_error));
  if (!gif) return failed();

  Transparency transparency;
  // Passes over extensions up to the first frame, keeping the transparency they set; a terminator
  // met first means there is no picture.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return failed();
    if (type == TERMINATE_RECORD_TYPE) return failed();
    if (type == EXTENSION_RECORD_TYPE) {
      bool ok = true;
      read_extension(gif.get(), transparency, ok);
      if (!ok) return failed();
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return failed();

  const GifImageDesc& frame = gif->Image;
  // The frame's own colour map takes precedence over the screen's.
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (colors == nullptr || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0)
    return failed();
  Size size{static_cast<uint32_t>(gif->SWidth), static_cast<uint32_t>(gif->SHeight)};
  // A screen with a zero side is replaced by the area reaching to the frame's far corner.
  if (size.width == 0 || size.height == 0) {
    size = {static_cast<uint32_t>(frame.Left + frame.Width),
            static_cast<uint32_t>(frame.Top + frame.Height)};
  }
  PixelFormat format = transparency.present ? PixelFormat::kRgba : PixelFormat::kRgb;
  // The frame's width is the size of the line buffer below, one byte a pixel, counted as working
  // memory.
  auto image = LM_TRY(allocate_image(size, format, options, static_cast<uint64_t>(frame.Width)));

  const size_t channels = image.channels();
  // With transparency the fill is skipped: the pixels start as zeros, which in RGBA is already
  // transparent.
  if (!transparency.present && gif->SColorMap != nullptr &&
      gif->SBackGroundColor < gif->SColorMap->ColorCount) {
    const GifColorType& bg = gif->SColorMap->Colors[gif->SBackGroundColor];
    for (size_t i = 0; i < image.pixels.size(); i += channels) {
      image.pixels[i] = bg.Red;
      image.pixels[i + 1] = bg.Green;
      image.pixels[i + 2] = bg.Blue;
    }
  }

  // Interlaced frames arrive in four passes of rows.
  static constexpr int kStart[] = {0, 4, 2, 1};
  // With 10 rows the passes bring rows 0 and 8, then 4, then 2 and 6, then the odd ones, each row
  // once.
  static constexpr int kStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  // Clips the frame to the screen: at Left 90 on a screen 100 wide, a 20-pixel frame shows 10.
  // Testing Left first keeps the unsigned subtraction from wrapping.
  const uint32_t visible = static_cast<uint32_t>(frame.Left) < size.width
                               ? std::min<uint32_t>(frame.Width, size.width - frame.Left)
                               : 0;
  for (int pass = 0; pass < passes; ++pass) {
    int start = frame.Interlace ? kStart[pass] : 0;
    int step = frame.Interlace ? kStep[pass] : 1;
    for (int row = start; row < frame.Height; row += step) {
      // Rows outside the screen are still read, because the compressed data can only be decoded in
      // order; the check that skips them must stay after this call.
      if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) return failed();
      uint32_t y = static_cast<uint32_t>(frame.Top + row);
      if (y >= size.height || visible == 0) continue;
      uint8_t* out = image.pixels.data() + y * image.row_bytes() + frame.Left * channels;
      for (uint32_t x = 0; x < visible; ++x, out += channels) {
        int index = line[x];
        if (transparency.present && index == transparency.index) {
          // out[3] exists here because a transparent index made the picture RGBA.
          out[0] = out[1] = out[2] = out[3] = 0;
          continue;
        }
        // An index beyond the colour map is drawn black instead of reading past the map.
        if (index < colors->ColorCount) {
          out[0] = colors->Colors[index].Red;
          out[1] = colors->Colors[index].Green;
          out[2] = colors->Colors[index].Blue;
        } else {
          out[0] = out[1] = out[2] = 0;
        }
        if (channels == 4) out[3] = 255;
      }
    }
  }
  return Decoded{std::move(image), size};
}

}  // namespace lumetra::imaging::detail
