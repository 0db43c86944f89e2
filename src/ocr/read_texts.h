// The catch-up pass of text reading: reads the text of pictures that were indexed while reading
// text was off. Runs its work on the caller's oneTBB task arena (the folder's indexing pool).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "imaging/image.h"

namespace lumetra::ocr {

struct TextReading {
  std::string path;                 // the picture's path; invalid UTF-8 replaced by U+FFFD
  std::optional<std::string> text;  // the text read, when any
  bool ran = false;                 // recognition ran on the decoded picture
};

// Decodes a picture file; any error means the picture cannot be read.
using DecodeFn = std::function<Result<imaging::Image>(const std::filesystem::path&)>;

// One TextReading per path, in the order of `paths`, computed in parallel on the current task
// arena. A picture that cannot be decoded, and a camera photo (is_camera_photo), give no text
// and `ran` false; every other picture gives recognize_text's answer and `ran` true. `decode`
// is called from several threads at once. Never fails.
std::vector<TextReading> read_texts_par(const std::vector<std::filesystem::path>& paths,
                                        const DecodeFn& decode);

}  // namespace lumetra::ocr
