#include "faces/face_runtime.h"

#include <system_error>

namespace lumetra::faces::runtime {
namespace {

namespace fs = std::filesystem;

bool has_size(const fs::path& path, uint64_t bytes) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return !ec && size == bytes;
}

}  // namespace

fs::path models_dir(const fs::path& data_root) { return data_root / "models" / "faces"; }

bool models_installed(const fs::path& data_root) {
  const fs::path dir = models_dir(data_root);
  return has_size(dir / kDetectorFile, kDetectorBytes) &&
         has_size(dir / kRecognizerFile, kRecognizerBytes);
}

}  // namespace lumetra::faces::runtime
