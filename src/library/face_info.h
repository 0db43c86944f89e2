// FaceInfo, one stored face as the pages receive it, and FaceCrop, the text by which every face
// picture reaches them: the crop file's path for a stored face, an inline "data:" address for a
// face that was found but not stored.
//
// Thread contract: plain values and pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace lumetra::index {

// Empty names no picture; "data:..." is an image address; anything else a file path.
using FaceCrop = std::string;

// A stored face's crop: its crop file's path as text, bytes that are not UTF-8 replaced by
// U+FFFD. Built without touching the disk.
FaceCrop stored_face_crop(const std::filesystem::path& crop_path);

// A face that was not stored: "data:image/jpeg;base64," and the JPEG bytes in Base64.
FaceCrop inline_face_crop(std::span<const uint8_t> jpeg);

struct FaceInfo {
  int64_t face_id = 0;
  int64_t file_id = 0;
  float x = 0, y = 0, w = 0, h = 0;  // the box as fractions of the picture
  std::optional<int64_t> person_id;
  std::optional<std::string> person_name;
  FaceCrop crop;

  bool operator==(const FaceInfo&) const = default;
};

// faceId, fileId, x, y, w, h, personId, personName, crop, all present, in that order; the box
// numbers in their shortest single-precision form, null when not finite.
nlohmann::ordered_json to_json(const FaceInfo& face);

// A JSON array in the list's order; "[]" when empty.
nlohmann::ordered_json to_json(std::span<const FaceInfo> faces);

}  // namespace lumetra::index
