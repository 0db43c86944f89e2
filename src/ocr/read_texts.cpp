#include "ocr/read_texts.h"

#include <tbb/parallel_for.h>

#include "base/utf8.h"
#include "ocr/camera_photo.h"
#include "ocr/text_reader.h"

namespace lumetra::ocr {

std::vector<TextReading> read_texts_par(const std::vector<std::filesystem::path>& paths,
                                        const DecodeFn& decode) {
  std::vector<TextReading> readings(paths.size());
  // One picture per task: each recognition is long next to the cost of a task.
  tbb::parallel_for(size_t{0}, paths.size(), [&](size_t i) {
    const std::filesystem::path& path = paths[i];
    TextReading& reading = readings[i];
    reading.path = path_utf8(path);
    // The camera test needs no decoding, so camera photos are passed over before the decoder runs.
    if (is_camera_photo(path)) return;
    Result<imaging::Image> picture = decode(path);
    if (!picture) return;
    reading.text = recognize_text(*picture);
    reading.ran = true;
  });
  return readings;
}

}  // namespace lumetra::ocr
