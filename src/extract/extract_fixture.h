// The fixture of the content-extraction tests: a temporary folder with a thumbnails folder, and
// extraction of one file with a fixed scan entry and a cancel flag the test controls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "extract/extract.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index::test_support {

namespace fs = std::filesystem;
using Content = ExtractedContent;

inline fs::path write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(thumbs_); }

  ExtractedFile extract(const fs::path& path, FileKind kind, bool read_text = false) {
    ScanEntry entry{path, 1234, 1'700'000'000'000, kind, "f:00"};
    ExtractContext context{140, read_text, &cancel_, loaded_engines(), watchdog_};
    return extract_file(entry, context, thumb_of(path));
  }

  // Where extract() writes the thumbnail of `source`.
  fs::path thumb_of(const fs::path& source) const {
    return thumbs_ / (source.filename().string() + ".jpg");
  }

  static std::optional<FailReason> reason(const ExtractedFile& file) {
    const auto* failed = file.content.get_if<Content::Failed>();
    return failed ? std::optional(failed->reason) : std::nullopt;
  }

  test::TempDir dir_;
  fs::path thumbs_ = dir_.path() / "thumbs";
  std::atomic<bool> cancel_{false};
  VideoWatchdog watchdog_;
};

}  // namespace lumetra::index::test_support
