// Time to read the text of one screenshot-sized picture (1440 × 900, a dozen lines of interface
// text), with the engine already started on the calling thread, as the indexing threads use it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ocr/text_reader.h"
#include "tests/support/ppm.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace lumetra;

// Renders the screenshot once with ImageMagick.
const imaging::Image& screenshot() {
  static const imaging::Image picture = [] {
    test::TempDir dir;
    const std::string out = (dir.path() / "screenshot.ppm").string();
    const std::vector<std::string> lines = {
        "Settings",
        "General",
        "Start Lumetra when you log in",
        "Keep Lumetra in the menu bar when the window is closed",
        "Library folders: Pictures, Documents, Downloads/Scans",
        "Find text in screenshots",
        "Invoice 2024-0017 paid on 12 March",
        "Indexing 1,284 of 3,920 files",
        "Estimated time left: 4 minutes",
        "Pause indexing on battery power",
        "Search shortcut: Ctrl+Shift+Space",
        "Version 0.3.1 - Check for updates"};
    std::vector<std::string> args = {"convert", "-size",       "1440x900",   "xc:#f4f4f6",
                                     "-font",   "DejaVu-Sans", "-pointsize", "20",
                                     "-fill",   "#202020"};
    int y = 60;
    for (const std::string& line : lines) {
      args.insert(args.end(), {"-annotate", "+48+" + std::to_string(y), line});
      y += 64;
    }
    args.insert(args.end(), {"-depth", "8", "ppm:" + out});
    if (test::run_tool(args) != 0) std::abort();
    auto image = test::read_ppm(out);
    if (!image) std::abort();
    return *image;
  }();
  return picture;
}

void BM_RecognizeScreenshot(benchmark::State& state) {
  const imaging::Image& picture = screenshot();
  // The first reading on a thread starts that thread's engine; it is not part of the figure.
  if (!ocr::recognize_text(picture)) {
    state.SkipWithError("no text read: is tesseract-ocr-eng installed?");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = ocr::recognize_text(picture);
    bytes += text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()),
                         benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_RecognizeScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1);
BENCHMARK(BM_RecognizeScreenshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(4);

}  // namespace

BENCHMARK_MAIN();
