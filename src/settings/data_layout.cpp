#include "settings/data_layout.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/siphash.h"

namespace fs = std::filesystem;

namespace lumetra::data_layout {

fs::path index_dir(const fs::path& data_root) { return data_root / kIndexDir; }
fs::path embedding_model_dir(const fs::path& data_root) {
  return data_root / kModelsDir / kEmbeddingModelDir;
}
fs::path face_models_dir(const fs::path& data_root) {
  return data_root / kModelsDir / kFaceModelsDir;
}
fs::path ffmpeg_dir(const fs::path& data_root) { return data_root / kModelsDir / kFfmpegDir; }

}  // namespace lumetra::data_layout

namespace lumetra::index {
namespace {

// The components' bytes back to back, then a length tally rotated after each component, so
// that different splits of the same bytes hash differently.
std::string hashed_bytes(std::string_view path) {
  std::string out;
  uint64_t bits = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    bool dot_after_slash = part == "." && start > 0;
    if (!part.empty() && !dot_after_slash) {
      out.append(part);
      bits = std::rotr(bits + part.size(), 2);
    }
    start = end + 1;
  }
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  return out;
}

}  // namespace

fs::path thumb_path(const fs::path& thumbs_dir, const fs::path& source) {
  SipHasher hasher(1, 3, 0, 0);
  hasher.write(hashed_bytes(source.native()));
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.jpg", static_cast<unsigned long long>(hasher.finish()));
  return thumbs_dir / name;
}

}  // namespace lumetra::index
