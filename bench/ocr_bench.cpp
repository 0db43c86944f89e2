// Reads the text of a set of screenshot-sized pictures (PNG files, 1440 × 900, a dozen lines of
// interface text each) on one thread, decoding each file first, and compares the time with
// Debian's tesseract command-line tool reading the same files from a list in one process, with
// the same engine settings and one thread.
//
//   ocr_bench [REPETITIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "ocr/text_reader.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumetra;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 6;

// Renders picture `k` with ImageMagick: the same interface, other numbers and names.
fs::path render(const fs::path& dir, int k) {
  const std::string n = std::to_string(k);
  const std::vector<std::string> lines = {
      "Settings " + n,
      "General",
      "Start Lumetra when you log in",
      "Keep Lumetra in the menu bar when the window is closed",
      "Library folders: Pictures, Documents, Downloads/Scans " + n,
      "Find text in screenshots",
      "Invoice 2024-00" + n + "7 paid on 1" + n + " March",
      "Indexing 1,28" + n + " of 3,920 files",
      "Estimated time left: " + n + " minutes",
      "Pause indexing on battery power",
      "Search shortcut: Ctrl+Shift+Space",
      "Version 0.3." + n + " - Check for updates"};
  std::vector<std::string> args = {"convert", "-size",       "1440x900",   "xc:#f4f4f6",
                                   "-font",   "DejaVu-Sans", "-pointsize", "20",
                                   "-fill",   "#202020"};
  int y = 60;
  for (const std::string& line : lines) {
    args.insert(args.end(), {"-annotate", "+48+" + std::to_string(y), line});
    y += 64;
  }
  const fs::path out = dir / ("screenshot-" + n + ".png");
  args.push_back(out.string());
  if (test::run_tool(args) != 0) std::abort();
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
  if (repetitions < 1) {
    std::fprintf(stderr, "usage: %s [REPETITIONS]\n", argv[0]);
    return 2;
  }
  test::TempDir dir;
  std::vector<fs::path> pictures;
  for (int k = 0; k < kPictures; ++k) pictures.push_back(render(dir.path(), k));
  const fs::path list = dir.path() / "list.txt";
  {
    std::ofstream out(list);
    for (const fs::path& p : pictures) out << p.string() << "\n";
  }

  // The first reading on a thread starts that thread's engine; it is not part of the figure
  // (the tool's start is part of its figure, paid once per list).
  auto first = imaging::decode_file(pictures[0]);
  if (!first || !ocr::recognize_text(first->image)) {
    std::fprintf(stderr, "no text read: is tesseract-ocr-eng installed?\n");
    return 1;
  }
  // The same engine settings as ocr::recognize_text: LSTM only, automatic page segmentation,
  // 70 dpi, one thread.
  const std::vector<std::string> tool = {"tesseract", list.string(), "stdout", "-l",   "eng",
                                         "--oem",     "1",           "--psm",  "3",    "--dpi",
                                         "70"};
  std::vector<double> ours, theirs;
  size_t text_bytes = 0;
  for (int r = 0; r < repetitions; ++r) {
    auto start = Clock::now();
    text_bytes = 0;
    for (const fs::path& p : pictures) {
      auto decoded = imaging::decode_file(p);
      if (!decoded) return 1;
      auto text = ocr::recognize_text(decoded->image);
      text_bytes += text ? text->size() : 0;
    }
    ours.push_back(seconds_since(start));

    start = Clock::now();
    pid_t pid = test::start_tool(tool, {"OMP_THREAD_LIMIT=1"});
    if (test::wait_tool(pid) != 0) {
      std::fprintf(stderr, "tesseract failed: is tesseract-ocr installed?\n");
      return 1;
    }
    theirs.push_back(seconds_since(start));
  }
  const double a = median(ours), b = median(theirs);
  std::printf("%d pictures, %d repetitions, %zu bytes of text read\n", kPictures, repetitions,
              text_bytes);
  std::printf("recognize_text (decode + read): median %.3f s, %.1f ms per picture\n", a,
              1000 * a / kPictures);
  std::printf("tesseract list (one process):   median %.3f s, %.1f ms per picture\n", b,
              1000 * b / kPictures);
  std::printf("ratio (tesseract / ours, medians): %.2f\n", b / a);
  return 0;
}
