// Tells camera photos apart from screenshots and scans without decoding them: a JPEG whose Exif
// block names the camera's make or model was taken with a camera, and text reading skips it.
// Safe to call from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace lumetra::ocr {

// How much of the start of a file the camera test looks at.
inline constexpr size_t kCameraTestWindow = 65536;

// True when the file starts as a JPEG and the first 64 KiB hold an Exif block whose first image
// directory has a Make (271) or Model (272) entry. False on any read error; never fails.
bool is_camera_photo(const std::filesystem::path& path);

// The same test on the first bytes of a file (at most kCameraTestWindow of them are looked at).
bool is_camera_photo_start(std::string_view start);

}  // namespace lumetra::ocr
