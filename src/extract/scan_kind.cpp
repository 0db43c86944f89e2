/*
 * Sorts files by the extension in their name alone, through one constant table. A path is cut to
 * its last component and then to the text after the last point, which is lower-cased and looked
 * up. The lookup has three outcomes: no entry, an entry without a kind, and an entry with a kind.
 * support_of_name keeps them apart, while kind_from_extension folds the first two into nothing.
 */
#include "extract/scan_kind.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace lumetra::index::scan {

namespace {

// Every extension with a meaning; none as the kind marks a known kind of file that is not
// indexed.
constexpr std::array<std::pair<std::string_view, std::optional<FileKind>>, 48> kExtensions{{
    {"jpg", FileKind::kImage},  {"jpeg", FileKind::kImage}, {"png", FileKind::kImage},
    {"gif", FileKind::kImage},  {"bmp", FileKind::kImage},  {"tif", FileKind::kImage},
    {"tiff", FileKind::kImage}, {"webp", FileKind::kImage}, {"pdf", FileKind::kDocument},
    {"mp4", FileKind::kVideo},  {"mov", FileKind::kVideo},  {"m4v", FileKind::kVideo},
    {"mkv", FileKind::kVideo},  {"avi", FileKind::kVideo},  {"wmv", FileKind::kVideo},
    {"3gp", FileKind::kVideo},  {"mts", FileKind::kVideo},  {"webm", FileKind::kVideo},
    {"heic", std::nullopt},     {"heif", std::nullopt},     {"avif", std::nullopt},
    {"jxl", std::nullopt},      {"dng", std::nullopt},      {"cr2", std::nullopt},
    {"cr3", std::nullopt},      {"nef", std::nullopt},      {"arw", std::nullopt},
    {"orf", std::nullopt},      {"rw2", std::nullopt},      {"raf", std::nullopt},
    {"psd", std::nullopt},      {"svg", std::nullopt},      {"docx", std::nullopt},
    {"doc", std::nullopt},      {"pptx", std::nullopt},     {"ppt", std::nullopt},
    {"xlsx", std::nullopt},     {"xls", std::nullopt},      {"odt", std::nullopt},
    {"rtf", std::nullopt},      {"txt", std::nullopt},      {"md", std::nullopt},
    {"mp3", std::nullopt},      {"wav", std::nullopt},      {"m4a", std::nullopt},
    {"flac", std::nullopt},     {"aac", std::nullopt},      {"ogg", std::nullopt},
}};

// The longest extension of the table; anything longer cannot match.
constexpr size_t kLongestExtension = [] {
  // Computed at compile time, so a longer extension added to the table raises the limit by itself.
  // With the present entries it is 4 ("jpeg", "webm", "docx").
  size_t longest = 0;
  for (const auto& entry : kExtensions) longest = std::max(longest, entry.first.size());
  return longest;
}();

// The table's entry for `extension`, compared after lower-casing ASCII letters; nothing for an
// extension the table lacks.
const std::optional<FileKind>* find_extension(std::string_view extension) {
  // Comes before the copy, so a name with a very long tail is not duplicated: "jpegx" has 5
  // letters and ends here.
  if (extension.size() > kLongestExtension) return nullptr;
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Bound by reference on purpose: the returned pointer must lead into the static table, not to a
  // copy that ends with the loop.
  for (const auto& [ext, kind] : kExtensions) {
    if (ext == lower) return &kind;
  }
  return nullptr;
}

// The last component of `path`: the text after its last slash.
std::string_view last_component(const std::filesystem::path& path) {
  // A view into the path's own string, valid only while `path` lives.
  std::string_view name(path.native());
  // Without a slash the whole path is the name; a path ending in a slash gives an empty name,
  // hence no extension.
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  return name;
}

}  // namespace

std::optional<std::string_view> name_extension(std::string_view name) {
  // The last point of ".." is at index 1, so the test below would let it through with an empty
  // extension.
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

NameSupport support_of_name(std::string_view name) {
  auto extension = name_extension(name);
  if (!extension) return NameSupport::kNoExtension;
  const std::optional<FileKind>* kind = find_extension(*extension);
  if (kind == nullptr) return NameSupport::kUnknown;
  // Tests the optional inside the table entry; the null pointer was dealt with above.
  return *kind ? NameSupport::kIndexed : NameSupport::kUnsupported;
}

bool is_unsupported_extension(const std::filesystem::path& path) {
  return support_of_name(last_component(path)) == NameSupport::kUnsupported;
}

std::optional<FileKind> kind_from_extension(const std::filesystem::path& path) {
  auto extension = name_extension(last_component(path));
  if (!extension) return std::nullopt;
  const std::optional<FileKind>* kind = find_extension(*extension);
  return kind != nullptr ? *kind : std::nullopt;
}

}  // namespace lumetra::index::scan
