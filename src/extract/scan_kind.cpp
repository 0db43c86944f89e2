#include "extract/scan_kind.h"

#include <array>
#include <string>
#include <utility>

namespace lumetra::index::scan {

namespace {

constexpr std::array<std::pair<std::string_view, FileKind>, 18> kKinds{{
    {"jpg", FileKind::kImage},
    {"jpeg", FileKind::kImage},
    {"png", FileKind::kImage},
    {"gif", FileKind::kImage},
    {"bmp", FileKind::kImage},
    {"tif", FileKind::kImage},
    {"tiff", FileKind::kImage},
    {"webp", FileKind::kImage},
    {"pdf", FileKind::kDocument},
    {"mp4", FileKind::kVideo},
    {"mov", FileKind::kVideo},
    {"m4v", FileKind::kVideo},
    {"mkv", FileKind::kVideo},
    {"avi", FileKind::kVideo},
    {"wmv", FileKind::kVideo},
    {"3gp", FileKind::kVideo},
    {"mts", FileKind::kVideo},
    {"webm", FileKind::kVideo},
}};

// The longest extension of the table; anything longer cannot match.
constexpr size_t kLongestExtension = 4;

}  // namespace

std::optional<std::string_view> name_extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<FileKind> kind_from_extension(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string_view name(text);
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  auto extension = name_extension(name);
  if (!extension || extension->size() > kLongestExtension) return std::nullopt;
  std::string lower(*extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [ext, kind] : kKinds) {
    if (ext == lower) return kind;
  }
  return std::nullopt;
}

}  // namespace lumetra::index::scan
