// WebP through libwebp's incremental decoder, fed chunk by chunk straight into the picture.
// Animated files are refused as unreadable.
#include <memory>
#include <vector>

#include <webp/decode.h>

#include "imaging/decoders.h"

namespace lumetra::imaging::detail {
namespace {

struct DecoderDelete {
  void operator()(WebPIDecoder* idec) const { WebPIDelete(idec); }
};

// The header needs only a few dozen bytes; past this it is not a usable WebP file.
constexpr size_t kHeaderLimit = 64 * 1024;

}  // namespace

Result<Decoded> decode_webp(ByteReader& reader, const DecodeOptions& options) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return unreadable();

  std::vector<uint8_t> head;
  for (;;) {
    auto chunk = LM_TRY(reader.next_chunk());
    if (chunk.empty()) return unreadable();
    head.insert(head.end(), chunk.begin(), chunk.end());
    VP8StatusCode status = WebPGetFeatures(head.data(), head.size(), &config.input);
    if (status == VP8_STATUS_OK) break;
    if (status != VP8_STATUS_NOT_ENOUGH_DATA || head.size() > kHeaderLimit) return unreadable();
  }
  const WebPBitstreamFeatures& features = config.input;
  if (features.has_animation || features.width <= 0 || features.height <= 0) return unreadable();

  const Size size{static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height)};
  const bool alpha = features.has_alpha != 0;
  auto image =
      LM_TRY(allocate_image(size, alpha ? PixelFormat::kRgba : PixelFormat::kRgb, options));
  config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(image.row_bytes());
  config.output.u.RGBA.size = image.pixels.size();

  std::unique_ptr<WebPIDecoder, DecoderDelete> idec(WebPIDecode(nullptr, 0, &config));
  if (!idec) return unreadable();
  VP8StatusCode status = WebPIAppend(idec.get(), head.data(), head.size());
  while (status == VP8_STATUS_SUSPENDED) {
    auto chunk = LM_TRY(reader.next_chunk());
    if (chunk.empty()) break;
    status = WebPIAppend(idec.get(), chunk.data(), chunk.size());
  }
  if (status != VP8_STATUS_OK) return unreadable();
  return Decoded{std::move(image), size};
}

}  // namespace lumetra::imaging::detail
