#include "imaging/decode.h"

#include <array>
#include <cstring>

#include "imaging/decode_budget.h"
#include "imaging/decoders.h"
#include "imaging/orientation.h"

namespace lumetra::imaging {
namespace {

// What allocate_image needs to know of the decode running on this thread, until that decode
// returns: its share of the decoder's working memory (the picture holds the rest), which
// allocate_image fills, and the orientation it will be turned to, which for a turn that swaps the
// sides adds a second picture's bytes to that share. A decoder allocates its picture once, so a
// decode never waits for memory while holding some.
struct DecodeScope {
  DecodeBudget::Share share;
  Orientation orientation = Orientation::kUpright;
};
thread_local DecodeScope* current_scope = nullptr;

class ScopeGuard {
 public:
  explicit ScopeGuard(Orientation orientation) {
    scope_.orientation = orientation;
    current_scope = &scope_;
  }
  ~ScopeGuard() { current_scope = nullptr; }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  DecodeScope scope_;
};

bool starts_with(std::span<const uint8_t> bytes, std::string_view magic, size_t at = 0) {
  return bytes.size() >= at + magic.size() &&
         std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

Result<Decoded> decode_stored(ByteReader& reader, ImageFormat format,
                              const DecodeOptions& options) {
  switch (format) {
    case ImageFormat::kJpeg:
      return detail::decode_jpeg(reader, options);
    case ImageFormat::kPng:
      return detail::decode_png(reader, options);
    case ImageFormat::kGif:
      return detail::decode_gif(reader, options);
    case ImageFormat::kBmp:
      return detail::decode_bmp(reader, options);
    case ImageFormat::kTiff:
      return detail::decode_tiff(reader, options);
    case ImageFormat::kWebp:
      return detail::decode_webp(reader, options);
  }
  return detail::unreadable();
}

Result<Decoded> decode(ByteReader& reader, const DecodeOptions& options) {
  std::array<uint8_t, 12> head{};
  size_t n = LM_TRY(reader.read(head.data(), head.size()));
  LM_TRY(reader.seek(0));
  auto format = sniff_format(std::span(head.data(), n));
  if (!format) return detail::unreadable();
  const Orientation orientation = LM_TRY(detail::stored_orientation(reader));
  // The caller's least size is of the upright picture; the decoder chooses its scale on the
  // stored one.
  DecodeOptions stored_options = options;
  if (options.least_size && swaps_sides(orientation)) {
    stored_options.least_size = [&options](Size stored) {
      const Size least = options.least_size({stored.height, stored.width});
      return Size{least.height, least.width};
    };
  }
  ScopeGuard scope(orientation);
  Decoded decoded = LM_TRY(decode_stored(reader, *format, stored_options));
  turn_upright(decoded.image, orientation);
  decoded.stored = upright_size(decoded.stored, orientation);
  decoded.orientation = orientation;
  return decoded;
}

}  // namespace

std::optional<ImageFormat> sniff_format(std::span<const uint8_t> leading) {
  using namespace std::string_view_literals;
  if (starts_with(leading, "\xFF\xD8\xFF"sv)) return ImageFormat::kJpeg;
  if (starts_with(leading, "\x89PNG\r\n\x1A\n"sv)) return ImageFormat::kPng;
  if (starts_with(leading, "GIF87a"sv) || starts_with(leading, "GIF89a"sv))
    return ImageFormat::kGif;
  if (starts_with(leading, "BM"sv)) return ImageFormat::kBmp;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  if (starts_with(leading, "II*\0"sv) || starts_with(leading, "MM\0*"sv) ||
      starts_with(leading, "II+\0"sv) || starts_with(leading, "MM\0+"sv))
    return ImageFormat::kTiff;
  if (starts_with(leading, "RIFF"sv) && starts_with(leading, "WEBP"sv, 8))
    return ImageFormat::kWebp;
  return std::nullopt;
}

std::optional<uint32_t> bmp_declared_size(std::span<const uint8_t> bytes) {
  if (bytes.size() < 6 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  return uint32_t{bytes[2]} | uint32_t{bytes[3]} << 8 | uint32_t{bytes[4]} << 16 |
         uint32_t{bytes[5]} << 24;
}

Result<Decoded> decode_file(const std::filesystem::path& path, const DecodeOptions& options) {
  auto reader = LM_TRY(ByteReader::open_file(path));
  return decode(reader, options);
}

Result<Decoded> decode_file(const RegularFile& file, const DecodeOptions& options) {
  auto reader = LM_TRY(ByteReader::from_descriptor(file.fd.get()));
  return decode(reader, options);
}

Result<Decoded> decode_bytes(std::span<const uint8_t> bytes, const DecodeOptions& options) {
  auto reader = ByteReader::from_memory(bytes);
  return decode(reader, options);
}

namespace detail {

Result<Image> allocate_image(Size size, PixelFormat format, const DecodeOptions& options,
                             uint64_t extra) {
  if (size.width == 0 || size.height == 0) return unreadable();
  uint64_t pixels = uint64_t{size.width} * size.height;  // both sides are below 2^32
  uint64_t channels = static_cast<uint64_t>(format);
  if (pixels > options.memory_limit / channels) return unreadable();
  uint64_t bytes = pixels * channels;
  if (extra > options.memory_limit - bytes) return unreadable();
  // A turn that swaps the sides copies the picture into a buffer of its own.
  if (current_scope != nullptr && swaps_sides(current_scope->orientation)) {
    if (bytes > options.memory_limit - bytes - extra) return unreadable();
    extra += bytes;
  }
  DecodeBudget& budget = options.budget != nullptr ? *options.budget : DecodeBudget::process();
  auto share = budget.take(bytes + extra);
  if (!share) return unreadable();
  DecodeBudget::Share working = share->split(extra);
  if (current_scope != nullptr) current_scope->share = std::move(working);
  Image image;
  image.width = size.width;
  image.height = size.height;
  image.format = format;
  image.pixels.resize(bytes);
  image.share = std::make_shared<const DecodeBudget::Share>(std::move(*share));
  return image;
}

}  // namespace detail
}  // namespace lumetra::imaging
