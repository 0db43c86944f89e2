// A library of 24 painted pictures that the folder scan indexed with the stand-in embedding
// model: c<i>.jpg shows colour i % 3 (red, green, blue) in one of eight shades, under neutral
// names so that no file-name match helps a colour and each group sees a distribution.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "extract/extract.h"
#include "imaging/jpeg_writer.h"
#include "indexing/scan.h"
#include "library/search_index.h"
#include "runtime/model_runtime.h"
#include "settings/settings.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::test {

inline void write_colour_picture(const std::filesystem::path& path, uint8_t r, uint8_t g,
                                 uint8_t b) {
  imaging::Image image{64, 48, imaging::PixelFormat::kRgb, {}};
  for (size_t i = 0; i < 64 * 48; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
  ASSERT_TRUE(imaging::write_jpeg(image, path));
}

class ColourLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path lib = tmp_.path() / "lib";
    fs::create_directories(lib);
    for (int i = 0; i < 24; ++i) {
      uint8_t rgb[3] = {20, 20, 20};
      rgb[i % 3] = static_cast<uint8_t>(200 + i);
      write_colour_picture(lib / ("c" + std::to_string(i) + ".jpg"), rgb[0], rgb[1], rgb[2]);
    }
    settings::LibraryFolder folder;
    folder.id = "lib";
    folder.path = lib;
    settings_.folders = {folder};
    settings_.read_text_in_images = false;
    auto opened = index::SearchIndex::open(data(), settings_);
    ASSERT_TRUE(opened);
    index_ = std::shared_ptr<index::SearchIndex>(std::move(*opened));
    std::ifstream in(stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
    const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
    runtime_ = std::make_shared<runtime::ModelRuntime>(
        install_stand_in_variant(data(), settings::ModelVariant::kCompact, tokenizer));
    index::IndexJob job{
        settings_, data(), index_, runtime_, nullptr, nullptr, 0, 0, index::loaded_engines()};
    job.progress = [](const index::IndexProgress&) {};
    ASSERT_TRUE(index::scan::scan_folder(job, folder));
  }

  std::filesystem::path data() const { return tmp_.path() / "data"; }

  TempDir tmp_;
  settings::Settings settings_;
  std::shared_ptr<index::SearchIndex> index_;
  std::shared_ptr<runtime::ModelRuntime> runtime_;
};

}  // namespace lumetra::test
