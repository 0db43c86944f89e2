// The user's settings record, its enumerations and the library-folder record, with their JSON
// forms: the indented file layout of settings.json and the compact form the pages receive.
// Plain values; safe to copy between threads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/failure.h"
#include "base/result.h"

namespace lumetra::settings {

using Json = nlohmann::ordered_json;

enum class ModelVariant : uint8_t { kCompact, kBalanced, kPrecise };
enum class ImageDetail : uint8_t { kStandard, kHigh };
enum class CpuLimit : uint8_t { kLight, kBalanced, kFull };
enum class FaceTier : uint8_t { kCompact };
enum class PeopleVideoDetail : uint8_t { kFaster, kBalanced, kDetailed };
enum class VideoFacesChoice : uint8_t { kDefault, kOff, kFaster, kBalanced, kDetailed };

// The JSON texts of each enumeration, indexed by ordinal.
template <typename E>
struct EnumTexts;
template <>
struct EnumTexts<ModelVariant> {
  static constexpr std::array<std::string_view, 3> kTexts = {"compact", "balanced", "precise"};
};
template <>
struct EnumTexts<ImageDetail> {
  static constexpr std::array<std::string_view, 2> kTexts = {"standard", "high"};
};
template <>
struct EnumTexts<CpuLimit> {
  static constexpr std::array<std::string_view, 3> kTexts = {"light", "balanced", "full"};
};
template <>
struct EnumTexts<FaceTier> {
  static constexpr std::array<std::string_view, 1> kTexts = {"compact"};
};
template <>
struct EnumTexts<PeopleVideoDetail> {
  static constexpr std::array<std::string_view, 3> kTexts = {"faster", "balanced", "detailed"};
};
template <>
struct EnumTexts<VideoFacesChoice> {
  static constexpr std::array<std::string_view, 5> kTexts = {"default", "off", "faster", "balanced",
                                                             "detailed"};
};

template <typename E>
constexpr std::string_view to_text(E value) {
  return EnumTexts<E>::kTexts[static_cast<size_t>(value)];
}

// Reads an enumeration from its JSON text. Accepts exactly the texts above (FaceTier also takes
// "standard", an older name of its one tier). The error names the unrecognised text and the
// accepted ones: "unknown variant `max`, expected one of `light`, `balanced`, `full`".
template <typename E>
Reasoned<E> deserialize_value(std::string_view text);

struct VolumeRef {
  uint32_t serial = 0;
  std::string label;
  std::filesystem::path relative;

  bool operator==(const VolumeRef&) const = default;
};

struct LibraryFolder {
  std::string id;  // a random version-4 UUID
  std::filesystem::path path;
  uint64_t added_at = 0;                      // whole seconds since the Unix epoch
  std::optional<ModelVariant> model_variant;  // absent: the library-wide variant
  std::optional<ImageDetail> image_detail;    // absent: the library-wide detail
  std::optional<VolumeRef> volume;
  bool people = true;
  VideoFacesChoice people_videos = VideoFacesChoice::kDefault;

  bool operator==(const LibraryFolder&) const = default;

  // The folder in its JSON form, keys in file order. Throws nlohmann::json::type_error only when
  // dumped with a path that is not UTF-8 (callers render through the functions below).
  Json serialize() const;

  // Reads one folder by the settings file's rules: `id`, `path` and `addedAt` are required, every
  // value must have its type, unknown keys are skipped. The error text is for diagnosis only.
  static Reasoned<LibraryFolder> deserialize(const Json& value);
};

// The "folders" member in the file layout; also the backup manifest's folder list.
Json write_list_pretty(const std::vector<LibraryFolder>& folders);

inline constexpr std::string_view kDefaultQuickSearchShortcut = "Alt+Shift+Space";

struct Settings {
  std::optional<std::filesystem::path> model_root;
  ModelVariant model_variant = ModelVariant::kCompact;
  ImageDetail image_detail = ImageDetail::kStandard;
  std::vector<LibraryFolder> folders;
  bool watch_folders = true;
  std::optional<std::string> quick_search_shortcut = std::string(kDefaultQuickSearchShortcut);
  bool keep_in_tray = true;
  bool use_gpu = true;
  CpuLimit cpu_limit = CpuLimit::kBalanced;
  bool pause_on_battery = true;  // stored and returned only
  bool notify_when_done = true;
  bool read_text_in_images = true;
  bool people_enabled = false;
  FaceTier face_tier = FaceTier::kCompact;
  bool people_videos = false;
  PeopleVideoDetail people_video_detail = PeopleVideoDetail::kBalanced;

  bool operator==(const Settings&) const = default;

  // The compact IPC form (no blanks or newlines), keys in file order.
  // Errors: AppError::Settings when a path is not valid UTF-8.
  Result<std::string> to_json() const;
  // The JSON value to_json renders; rendering it throws when a path is not valid UTF-8.
  Json to_json_value() const;
};

// The settings in the file layout: two-space indentation, keys in order, no final newline.
// Errors: AppError::Settings when a path is not valid UTF-8.
Result<std::string> render_settings_file(const Settings& settings);

// Parses a settings document by the file's strict rules (exactly one JSON value, no byte-order
// mark, no duplicate keys, every value of its type; missing keys take their defaults; the array
// form is accepted). The error text is for diagnosis only.
Reasoned<Settings> parse_settings(std::string_view text);

// What reading a settings file found.
struct ReadOutcome {
  enum class Status : uint8_t { kLoaded, kMissing, kDamaged };
  Status status = Status::kMissing;
  Settings settings;  // when loaded
  std::string error;  // when damaged; for diagnosis only
};

ReadOutcome read_settings_file(const std::filesystem::path& path);

// Writes the settings in the file layout to `path`, through a temporary file whose name is `path`
// with its last extension replaced by "json.tmp", flushed and renamed into place. A failed write
// leaves `path` as it was. Errors: AppError::Settings (a path that is not UTF-8), AppError::Io.
Result<void> write_settings_file(const std::filesystem::path& path, const Settings& settings);

}  // namespace lumetra::settings
