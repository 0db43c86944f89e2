// The folder scan's peak memory over a folder of picture bombs: small PNG files that each decode
// to 10000 × 10000 RGB pixels (300 MB), more of them than the pool has threads. The scan runs as
// the product's does (text reading on, the stand-in models) in a child process, whose peak
// resident size the parent reads when it ends.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <tbb/task_arena.h>

#include "extract/extract.h"
#include "imaging/decode_budget.h"
#include "indexing/scan.h"
#include "runtime/model_runtime.h"
#include "tests/support/png_file.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index::scan {
namespace {

namespace fs = std::filesystem;

constexpr int kBombs = 16;
constexpr uint32_t kSide = 10000;
// What the process holds besides decoded pictures: the model, the text readers of every thread,
// the library, the resizers' buffers, the thumbnails' and encoder's pictures.
constexpr uint64_t kAllowance = uint64_t{300} * 1000 * 1000;

// Indexes `folder` into the library of `data` on eight threads; the exit code of the child.
int scan_in_child(const fs::path& data, const fs::path& folder) {
  settings::LibraryFolder library_folder;
  library_folder.id = "bombs";
  library_folder.path = folder;
  settings::Settings settings;
  settings.folders = {library_folder};
  std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
  const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
  auto runtime = std::make_shared<runtime::ModelRuntime>(
      test::install_stand_in_variant(data, settings::ModelVariant::kCompact, tokenizer));
  auto opened = SearchIndex::open(data, settings);
  if (!opened) return 2;
  std::shared_ptr<SearchIndex> index = std::move(*opened);
  IndexJob job{settings, data, index, runtime,         [](IndexProgress) {},
               nullptr,  0,    0,     loaded_engines()};
  tbb::task_arena arena(8);
  Result<IndexPhase> phase = arena.execute([&] { return scan_folder(job, library_folder); });
  if (!phase) return 3;
  std::printf("indexed %llu, failed %llu\n", static_cast<unsigned long long>(job.added),
              static_cast<unsigned long long>(job.failed));
  std::fflush(stdout);
  return job.added == kBombs && job.failed == 0 ? 0 : 4;
}

TEST(ScanMemoryTest, BombFolderStaysWithinTheDecodeBudget) {
  test::TempDir tmp;
  const fs::path folder = tmp.path() / "bombs";
  fs::create_directories(folder);
  for (int i = 0; i < kBombs; ++i) {
    const uint8_t colour[] = {static_cast<uint8_t>(i * 15), 120, 200};
    const std::string png = test::solid_png(kSide, kSide, colour, "bomb " + std::to_string(i));
    std::ofstream(folder / ("bomb-" + std::to_string(i) + ".png"), std::ios::binary)
        .write(png.data(), static_cast<std::streamsize>(png.size()));
  }

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(scan_in_child(tmp.path() / "data", folder));
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const uint64_t peak = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  const uint64_t budget = imaging::DecodeBudget::process().total();
  std::printf("peak resident size %llu MB, decode budget %llu MB\n",
              static_cast<unsigned long long>(peak / 1000000),
              static_cast<unsigned long long>(budget / 1000000));
  EXPECT_LE(peak, budget + kAllowance);
}

}  // namespace
}  // namespace lumetra::index::scan
