#include "shell/asset_grants.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;

// The picture types the pages draw: what the library indexes as images and what the thumbnail
// and face-crop writers produce (JPEG).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPictureTypes{{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webp", "image/webp"},
}};

// The video types the library indexes, with the types WebKit's media player knows them by.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kVideoTypes{{
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"webm", "video/webm"},
    {"avi", "video/x-msvideo"},
    {"wmv", "video/x-ms-wmv"},
    {"3gp", "video/3gpp"},
    {"mts", "video/mp2t"},
}};

template <size_t N>
std::optional<std::string_view> mime_of(
    const fs::path& path,
    const std::array<std::pair<std::string_view, std::string_view>, N>& types) {
  std::string extension = path.extension().string();
  if (extension.empty()) return std::nullopt;
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const auto& [ext, mime] : types) {
    if (ext == extension) return mime;
  }
  return std::nullopt;
}

// Every "%XY" turned into its byte; nothing when a "%" is not followed by two hex digits. The
// bytes are kept as they are: a file name need not be UTF-8.
std::optional<std::string> strict_percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned byte = 0;
    const char* first = text.data() + i + 1;
    const char* last = text.data() + std::min(text.size(), i + 3);
    auto [end, ec] = std::from_chars(first, last, byte, 16);
    if (ec != std::errc() || end != first + 2) return std::nullopt;
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

// The percent-encoded path of an asset address, or nothing when it is not one.
std::optional<std::string_view> path_of_asset_uri(std::string_view uri) {
  constexpr std::string_view kPrefix = "asset://localhost/";
  if (!uri.starts_with(kPrefix)) return std::nullopt;
  uri.remove_prefix(kPrefix.size());
  return uri.substr(0, uri.find_first_of("?#"));
}

AppError refused(const char* reason) { return AppError::shell(reason); }

}  // namespace

void AssetGrants::grant(std::filesystem::path folder) {
  NamedMutex::Guard guard(mutex_);
  folders_.push_back(std::move(folder));
}

void AssetGrants::replace_library_folders(std::vector<std::filesystem::path> folders) {
  NamedMutex::Guard guard(mutex_);
  library_folders_ = std::move(folders);
}

std::vector<std::filesystem::path> AssetGrants::granted() const {
  NamedMutex::Guard guard(mutex_);
  std::vector<fs::path> all = folders_;
  all.insert(all.end(), library_folders_.begin(), library_folders_.end());
  return all;
}

Result<AssetFile> AssetGrants::resolve(std::string_view uri) const {
  const std::optional<std::string_view> encoded = path_of_asset_uri(uri);
  if (!encoded) return fail(refused("bad address"));
  return resolve_path(*encoded, AssetKind::kPicture);
}

Result<AssetFile> AssetGrants::resolve_path(std::string_view encoded_path, AssetKind kind) const {
  const std::optional<std::string> decoded = strict_percent_decode(encoded_path);
  if (!decoded || decoded->find('\0') != std::string::npos) return fail(refused("bad address"));
  fs::path requested(*decoded);
  if (!requested.is_absolute()) return fail(refused("not absolute"));

  std::error_code ec;
  fs::path real = fs::canonical(requested, ec);
  if (ec) return fail(refused("unreadable"));
  // Folders are resolved at each request: a granted folder may be a link, or appear only after
  // its grant.
  const std::vector<fs::path> folders = granted();
  const bool inside = std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
    std::error_code folder_ec;
    const fs::path real_folder = fs::canonical(folder, folder_ec);
    return !folder_ec && path_starts_with(real, real_folder);
  });
  if (!inside) return fail(refused("not granted"));

  const std::optional<std::string_view> mime =
      kind == AssetKind::kPicture ? mime_of(real, kPictureTypes) : mime_of(real, kVideoTypes);
  if (!mime) return fail(refused(kind == AssetKind::kPicture ? "not a picture" : "not a video"));
  auto opened = open_regular_file(real);
  if (!opened) {
    const int code = opened.error().io_code().value();
    return fail(refused(code == EISDIR || code == EINVAL ? "not a file" : "unreadable"));
  }
  // The path was checked by name and opened by name again: a part of it swapped for a link in
  // between leads the open elsewhere. What was opened is served only when it is what was checked.
  std::error_code opened_ec;
  const fs::path opened_path =
      fs::read_symlink("/proc/self/fd/" + std::to_string(opened->fd.get()), opened_ec);
  if (opened_ec || opened_path != real) return fail(refused("not granted"));
  return AssetFile{std::move(requested), std::move(real), *mime, std::move(*opened)};
}

}  // namespace lumetra::shell
