// Backup archives from anyone: opening, the manifest and every entry read to its end must never
// crash, and an entry name maps only to the database or to a file directly inside one of the
// staging folder's two picture folders.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "backup/archive.h"
#include "backup/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  using namespace lumetra::backup;
  // The reader takes a path: one file per process, removed when the process ends.
  static const struct Scratch {
    fs::path path =
        fs::temp_directory_path() / ("backup_fuzz-" + std::to_string(::getpid()) + ".zip");
    ~Scratch() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } scratch;
  const fs::path& file = scratch.path;
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  auto archive = ArchiveReader::open(file);
  if (!archive) return 0;
  (void)read_manifest(*archive);
  const fs::path staging = "/staging";
  std::vector<uint8_t> buffer(65536);
  for (size_t i = 0; i < archive->entries().size(); ++i) {
    if (auto target = entry_target(archive->entries()[i].name, staging)) {
      const fs::path parent = target->parent_path();
      if (parent != staging / "thumbs" && parent != staging / "thumbs" / "faces" &&
          *target != staging / "lumetra.db") {
        std::abort();
      }
    }
    auto entry = archive->open_entry(i);
    if (!entry) continue;
    while (true) {
      auto n = entry->read(buffer);
      if (!n || *n == 0) break;
    }
  }
  return 0;
}
