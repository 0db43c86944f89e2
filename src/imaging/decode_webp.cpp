// WebP through libwebp: a still picture by the incremental decoder, fed chunk by chunk straight
// into the picture; of an animation the first frame, composed by the animation decoder.
#include <cstring>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "base/c_handle.h"
#include "imaging/decoders.h"

namespace lumetra::imaging::detail {
namespace {

// The header needs only a few dozen bytes; past this it is not a usable WebP file.
constexpr size_t kHeaderLimit = 64 * 1024;

// The animation decoder needs the whole file, and keeps two canvases of its own.
Result<Decoded> decode_first_frame(ByteReader& reader, std::vector<uint8_t> bytes, Size canvas,
                                   const DecodeOptions& options) {
  const uint64_t file_size = LM_TRY(reader.size());
  // The product is taken in 64 bits because a large canvas can pass 32 bits. For 100 × 50 pixels
  // it is 100 × 50 × 4 × 2 = 40,000 bytes.
  const uint64_t canvases = uint64_t{canvas.width} * canvas.height * 4 * 2;
  auto image = LM_TRY(allocate_image(canvas, PixelFormat::kRgba, options, canvases + file_size));
  // The bytes passed in are the chunks decode_webp already took to find the header, so appending
  // from the reader's current position yields the whole file from its first byte.
  for (;;) {
    auto chunk = LM_TRY(reader.next_chunk());
    if (chunk.empty()) break;
    if (bytes.size() + chunk.size() > file_size) return unreadable();  // grew while read
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }
  WebPAnimDecoderOptions anim_options;
  if (!WebPAnimDecoderOptionsInit(&anim_options)) return unreadable();
  anim_options.color_mode = MODE_RGBA;
  anim_options.use_threads = 0;
  // WebPData only points at the bytes and the decoder keeps using them, so the vector must not
  // change while the decoder lives.
  const WebPData data{bytes.data(), bytes.size()};
  CHandle<WebPAnimDecoder, &WebPAnimDecoderDelete> dec(WebPAnimDecoderNew(&data, &anim_options));
  WebPAnimInfo info;
  // The copy at the end takes its length from the canvas passed in, so a decoder reporting another
  // canvas size has to stop here.
  if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info) || info.canvas_width != canvas.width ||
      info.canvas_height != canvas.height)
    return unreadable();
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return unreadable();
  // The frame belongs to the decoder and goes away with it, hence the copy.
  std::memcpy(image.pixels.data(), frame, image.pixels.size());
  return Decoded{std::move(image), canvas};
}

}  // namespace

Result<Decoded> decode_webp(ByteReader& reader, const DecodeOptions& options) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return unreadable();

  std::vector<uint8_t> head;
  for (;;) {
    auto chunk = LM_TRY(reader.next_chunk());
    if (chunk.empty()) return unreadable();
    head.insert(head.end(), chunk.begin(), chunk.end());
    // Parsing starts again from the first byte each time, so the chunks are collected rather than
    // dropped.
    VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &config.input);
    if (status == VP8_STATUS_OK) break;
    // The limit counts only after a failed parse: 40 KiB without a full header reads on, 80 KiB
    // gives up.
    if (status != VP8_STATUS_NOT_ENOUGH_DATA || head.size() > kHeaderLimit) return unreadable();
  }
  const WebPBitstreamFeatures& features = config.input;
  if (features.width <= 0 || features.height <= 0) return unreadable();
  const Size size{static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height)};
  if (features.has_animation) return decode_first_frame(reader, std::move(head), size, options);

  const bool alpha = features.has_alpha != 0;
  auto image =
      LM_TRY(allocate_image(size, alpha ? PixelFormat::kRgba : PixelFormat::kRgb, options));
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  // libwebp writes straight into the picture's vector, which must not be resized until decoding
  // ends.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(image.row_bytes());
  config.output.u.RGBA.size = image.pixels.size();

  CHandle<WebPIDecoder, &WebPIDelete> idec(WebPIDecode(nullptr, 0, &config));
  if (!idec) return unreadable();
  // The header chunks are part of the stream and go in first. WebPIAppend copies its input, so a
  // chunk need not outlive the call.
  VP8StatusCode status = WebPIAppend(idec.get(), head.data(), head.size());
  while (status == VP8_STATUS_SUSPENDED) {
    auto chunk = LM_TRY(reader.next_chunk());
    // A file that ends early leaves the status suspended, which the check after the loop turns
    // into an error.
    if (chunk.empty()) break;
    status = WebPIAppend(idec.get(), chunk.data(), chunk.size());
  }
  if (status != VP8_STATUS_OK) return unreadable();
  return Decoded{std::move(image), size};
}

}  // namespace lumetra::imaging::detail
