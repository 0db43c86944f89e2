#include "imaging/picture_view.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "base/siphash.h"
#include "imaging/jpeg_writer.h"

namespace lumetra::imaging {

namespace fs = std::filesystem;

namespace {

// Ends the name of a view in the making: "<view name>.<unique>.part".
constexpr std::string_view kViewPartSuffix = ".part";

}  // namespace

bool web_view_draws(ImageFormat format, Orientation orientation) {
  return format == ImageFormat::kJpeg ||
         (format != ImageFormat::kTiff && orientation == Orientation::kUpright);
}

std::string view_name(const fs::path& picture, uint64_t size, int64_t modified_ns) {
  SipHasher hasher(1, 3, 0, 0);
  hasher.write_u64(kViewVersion);
  const std::string& bytes = picture.native();
  hasher.write_u64(bytes.size());
  hasher.write(bytes);
  hasher.write_u64(size);
  hasher.write_u64(static_cast<uint64_t>(modified_ns));
  return hex_u64(hasher.finish()) + ".jpg";
}

Result<std::optional<RegularFile>> open_picture_view(const fs::path& picture,
                                                     const RegularFile& file, const fs::path& views,
                                                     const DecodeOptions& options) {
  // Everything comes from the descriptor, never from the name again: the name may lead elsewhere
  // by now, to a picture the caller never admitted.
  struct stat st {};
  if (::fstat(file.fd.get(), &st) != 0) return fail(errno_error());
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::array<uint8_t, 12> leading{};
  const size_t have = static_cast<size_t>(std::min<uint64_t>(leading.size(), size));
  LM_TRY(read_exactly_at(file.fd.get(), leading.data(), have, 0));
  const std::optional<ImageFormat> format = sniff_format({leading.data(), have});
  if (!format) return fail(AppError::Kind::kUnreadableImage);
  if (web_view_draws(*format, LM_TRY(read_orientation(file)))) return std::nullopt;

  const int64_t modified_ns =
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  LM_TRY(create_private_dirs(views));
  const std::string name = view_name(picture, size, modified_ns);
  const fs::path view = views / name;
  if (auto made = open_regular_file(view)) return std::move(*made);

  Decoded decoded = LM_TRY(decode_file(file, options));
  const fs::path part = views / (name + "." + unique_name_part() + std::string(kViewPartSuffix));
  // Opened before it is put in place, so that no other request's clean-up can take it first.
  Result<RegularFile> made = write_jpeg(decoded.image, part, kViewJpegQuality).and_then([&] {
    return open_regular_file(part);
  });
  std::error_code ec;
  if (made) {
    fs::rename(part, view, ec);
    if (ec) made = fail(AppError::io(ec));
  }
  if (!made) {
    fs::remove(part, ec);
    return tl::unexpected(made.error());
  }
  remove_all_but_newest(views, view, kKeptOlderViews, kViewPartSuffix);
  return std::move(*made);
}

}  // namespace lumetra::imaging
