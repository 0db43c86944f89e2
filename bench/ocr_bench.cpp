// Reads the text of two sets of pictures on one thread, decoding each file first, and compares
// the time with Debian's tesseract command-line tool reading the same files from a list in one
// process, with the same engine settings and one thread:
//   - screenshots: six 1440 × 900 PNG files with a dozen lines of interface text each;
//   - dense pages: two 1240 × 1754 document pages (a heading, about sixty lines of 19-point serif
//     body text in paragraphs, a footer) and two 1920 × 1080 screenshots of an editor full of
//     14-point monospaced log lines beside a file list.
// Every picture is rendered with ImageMagick into a temporary folder from text made here.
//
// Both sides count one engine start per set and repetition: ours reads each set on a fresh
// thread, whose engine starts on its first reading, as the tool starts once per list. Each side
// reports its wall time and its CPU time: the reading thread's for ours (and the process's, which
// shows any helper thread the engine used), the child's as wait4 reports it for the tool (what
// RUSAGE_CHILDREN adds up). The engine start alone is timed too (a 32 × 32 picture on a fresh
// thread; the tool on the same picture).
//
//   ocr_bench [REPETITIONS]
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/cpu_time.h"
#include "imaging/decode.h"
#include "ocr/text_reader.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumetra;
using Clock = std::chrono::steady_clock;

void render_or_die(std::vector<std::string> args, const fs::path& out) {
  args.push_back(out.string());
  if (test::run_tool(args) != 0 || !fs::exists(out)) {
    std::fprintf(stderr, "could not render %s with ImageMagick\n", out.c_str());
    std::exit(1);
  }
}

// Renders screenshot `k` with ImageMagick: the same interface, other numbers and names.
fs::path render_screenshot(const fs::path& dir, int k) {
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
  fs::path out = dir / ("screenshot-" + n + ".png");
  render_or_die(args, out);
  return out;
}

// Deterministic pseudo-English: sentences of common words with now and then a number, so the
// pages read like prose to the recogniser's language model.
class Prose {
 public:
  explicit Prose(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}

  std::string sentence() {
    static const char* const kWords[] = {
        "the",      "of",       "and",      "to",      "in",      "report",  "is",      "that",
        "for",      "it",       "as",       "was",     "with",    "be",      "by",      "on",
        "not",      "this",     "are",      "or",      "from",    "at",      "which",   "but",
        "have",     "an",       "they",     "you",     "were",    "there",   "been",    "one",
        "all",      "we",       "their",    "has",     "would",   "when",    "if",      "will",
        "more",     "can",      "customer", "about",   "up",      "out",     "some",    "could",
        "into",     "than",     "then",     "its",     "only",    "other",   "new",     "time",
        "these",    "two",      "may",      "first",   "any",     "like",    "now",     "such",
        "make",     "over",     "our",      "even",    "most",    "after",   "also",    "made",
        "many",     "before",   "must",     "through", "back",    "years",   "where",   "much",
        "your",     "way",      "well",     "down",    "should",  "because", "each",    "just",
        "those",    "people",   "how",      "little",  "world",   "very",    "still",   "own",
        "see",      "work",     "long",     "here",    "get",     "both",    "between", "life",
        "being",    "under",    "never",    "day",     "same",    "another", "know",    "while",
        "last",     "might",    "great",    "old",     "year",    "off",     "come",    "since",
        "against",  "go",       "came",     "right",   "used",    "take",    "three",   "invoice",
        "payment",  "account",  "quarter",  "growth",  "budget",  "office",  "meeting", "project",
        "schedule", "delivery", "contract", "figures", "revenue", "costs",   "team",    "results",
        "review",   "plan",     "service"};
    constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
    const size_t words = 8 + next() % 15;
    std::string s;
    for (size_t i = 0; i < words; ++i) {
      if (i > 0) s += ' ';
      if (next() % 23 == 0) {
        s += std::to_string(10 + next() % 9990);
      } else {
        s += kWords[next() % kCount];
      }
    }
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    static const char* const kEnds[] = {".", ".", ".", "?", ";"};
    return s + kEnds[next() % 5];
  }

  uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  uint64_t state_;
};

// `text` broken at spaces into lines of at most `width` characters.
std::vector<std::string> wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t space = text.find(' ', at);
    if (space == std::string::npos) space = text.size();
    const std::string word = text.substr(at, space - at);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    at = space + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// A 1240 × 1754 document page (A4 at 150 dpi): a bold heading, paragraphs of body text filling
// the page, and a footer. ImageMagick's caption would wrap the text itself but refuses lines
// this long under Debian's resource policy, so the text is wrapped here.
fs::path render_document_page(const fs::path& dir, int k) {
  Prose prose(100 + k);
  std::vector<std::string> body;
  while (body.size() < 58) {
    std::string paragraph;
    const size_t sentences = 3 + prose.next() % 4;
    for (size_t s = 0; s < sentences; ++s) {
      if (s > 0) paragraph += ' ';
      paragraph += prose.sentence();
    }
    for (const std::string& line : wrap(paragraph, 98)) body.push_back(line);
    body.emplace_back();
  }
  body.resize(58);
  const std::string n = std::to_string(k);
  fs::path out = dir / ("document-" + n + ".png");
  render_or_die({"convert",
                 "-size",
                 "1240x1754",
                 "xc:white",
                 "-fill",
                 "#111111",
                 "-font",
                 "DejaVu-Serif-Bold",
                 "-pointsize",
                 "30",
                 "-annotate",
                 "+100+120",
                 "Quarterly review " + n + ": delivery, costs and the year ahead",
                 "-font",
                 "DejaVu-Serif",
                 "-pointsize",
                 "19",
                 "-interline-spacing",
                 "3",
                 "-annotate",
                 "+100+190",
                 join_lines(body),
                 "-pointsize",
                 "15",
                 "-annotate",
                 "+100+1690",
                 "Page " + n + " of 12 - Internal - Finance and operations"},
                out);
  return out;
}

// A 1920 × 1080 screenshot of an editor: a grey file list on the left, a title bar, and 56 lines
// of a monospaced log in the main pane.
fs::path render_dense_screenshot(const fs::path& dir, int k) {
  Prose prose(200 + k);
  std::vector<std::string> files;
  files.reserve(30);
  for (int i = 0; i < 30; ++i) {
    files.push_back("service-" + std::to_string(prose.next() % 900) +
                    (i % 3 == 0 ? ".log" : ".conf"));
  }
  std::vector<std::string> log;
  log.reserve(56);
  for (int i = 0; i < 56; ++i) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2024-03-%02d 1%d:%02d:%02d.%03d %s ", 1 + (k + i) % 28,
                  i % 10, i % 60, static_cast<int>(prose.next() % 60),
                  static_cast<int>(prose.next() % 1000), i % 7 == 0 ? "WARN " : "INFO ");
    std::string line = stamp + prose.sentence();
    if (line.size() > 150) line.resize(150);
    log.push_back(line);
  }
  const std::string n = std::to_string(k);
  fs::path out = dir / ("editor-" + n + ".png");
  render_or_die({"convert",
                 "-size",
                 "1920x1080",
                 "xc:#ffffff",
                 "-fill",
                 "#e8e8ec",
                 "-draw",
                 "rectangle 0,0 300,1080",
                 "-fill",
                 "#d0d0d6",
                 "-draw",
                 "rectangle 0,0 1920,36",
                 "-fill",
                 "#202020",
                 "-font",
                 "DejaVu-Sans",
                 "-pointsize",
                 "15",
                 "-annotate",
                 "+12+24",
                 "server-" + n + ".log - Text Editor",
                 "-annotate",
                 "+16+70",
                 join_lines(files),
                 "-font",
                 "DejaVu-Sans-Mono",
                 "-pointsize",
                 "14",
                 "-interline-spacing",
                 "1",
                 "-annotate",
                 "+320+64",
                 join_lines(log)},
                out);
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

struct Run {
  double wall = 0;
  double cpu = 0;
  double process_cpu = 0;  // ours only
  size_t text_bytes = 0;
  std::vector<std::string> texts;  // ours only: each picture's text, empty when none was read
  bool ok = true;
};

// Decodes and reads every picture on a fresh thread, which starts its own engine.
Run read_ours(const std::vector<fs::path>& pictures) {
  Run run;
  const double process = bench::process_cpu_seconds();
  const auto start = Clock::now();
  std::thread reader([&] {
    const double cpu = bench::thread_cpu_seconds();
    for (const fs::path& p : pictures) {
      auto decoded = imaging::decode_file(p);
      if (!decoded) {
        run.ok = false;
        return;
      }
      auto text = ocr::recognize_text(decoded->image);
      run.text_bytes += text ? text->size() : 0;
      run.texts.push_back(text.value_or(""));
    }
    run.cpu = bench::thread_cpu_seconds() - cpu;
  });
  reader.join();
  run.wall = seconds_since(start);
  run.process_cpu = bench::process_cpu_seconds() - process;
  return run;
}

// The same settings as ocr::recognize_text: LSTM only, automatic page segmentation, 70 dpi, one
// thread. The text goes to `output` ("stdout", or a file name without its ".txt").
Run read_tool(const fs::path& list, const std::string& output = "stdout") {
  Run run;
  const auto start = Clock::now();
  const bench::ChildRun child = bench::wait_tool_cpu(test::start_tool(
      {"tesseract", list.string(), output, "-l", "eng", "--oem", "1", "--psm", "3", "--dpi", "70"},
      {"OMP_THREAD_LIMIT=1"}, {}, test::ToolErrors::kDiscarded));
  run.wall = seconds_since(start);
  run.cpu = child.cpu_seconds;
  run.ok = child.exit_code == 0;
  return run;
}

struct Set {
  std::string name;
  std::vector<fs::path> pictures;
  fs::path list;
};

fs::path write_list(const fs::path& dir, const std::string& name,
                    const std::vector<fs::path>& pictures) {
  fs::path list = dir / (name + "-list.txt");
  std::ofstream out(list);
  for (const fs::path& p : pictures) out << p.string() << "\n";
  return list;
}

std::vector<std::string> split(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find_first_of(separators, at), text.size());
    parts.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> all = split(text, " \t\n\r\f\v");
  std::erase(all, std::string());
  return all;
}

// True when each picture of the set gives the same words read by ours as by the tool. The tool
// writes its pages one after another, each ended by a form feed; its lines go through
// ocr::compose_text as ours do, so the digit-corrected variants count on both sides.
bool same_words(const Set& set, const fs::path& dir) {
  const fs::path output = dir / "words";
  const Run ours = read_ours(set.pictures);
  if (!ours.ok || !read_tool(set.list, output.string()).ok) return false;
  std::ifstream in(output.string() + ".txt", std::ios::binary);
  const std::string tool_text((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  const std::vector<std::string> pages = split(tool_text, "\f");
  for (size_t i = 0; i < set.pictures.size(); ++i) {
    const std::string page = i < pages.size() ? pages[i] : std::string();
    const std::vector<std::string> expected =
        words(ocr::compose_text(split(page, "\n")).value_or(""));
    const std::vector<std::string> got = words(ours.texts[i]);
    if (got == expected) continue;
    const auto [a, b] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    std::fprintf(stderr,
                 "%s: %zu words read by ours, %zu by tesseract; word %zu is \"%s\", not \"%s\"\n",
                 set.pictures[i].filename().c_str(), got.size(), expected.size(),
                 static_cast<size_t>(a - got.begin()), a == got.end() ? "" : a->c_str(),
                 b == expected.end() ? "" : b->c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
  if (argc > 2 || repetitions < 1) {
    std::fprintf(stderr, "usage: %s [REPETITIONS]\n", argv[0]);
    return 2;
  }
  test::TempDir dir;
  std::vector<Set> sets(3);
  sets[0].name = "engine start";
  sets[0].pictures = {dir.path() / "tiny.png"};
  render_or_die({"convert", "-size", "32x32", "xc:white"}, sets[0].pictures[0]);
  sets[1].name = "screenshots";
  for (int k = 0; k < 6; ++k) sets[1].pictures.push_back(render_screenshot(dir.path(), k));
  sets[2].name = "dense pages";
  for (int k = 0; k < 2; ++k) sets[2].pictures.push_back(render_document_page(dir.path(), k));
  for (int k = 0; k < 2; ++k) sets[2].pictures.push_back(render_dense_screenshot(dir.path(), k));
  for (size_t s = 0; s < sets.size(); ++s) {
    sets[s].list = write_list(dir.path(), "set-" + std::to_string(s), sets[s].pictures);
  }
  if (read_ours({sets[1].pictures[0]}).text_bytes == 0) {
    std::fprintf(stderr, "no text read: is tesseract-ocr-eng installed?\n");
    return 1;
  }

  for (const Set& set : sets) {
    if (!same_words(set, dir.path())) {
      std::fprintf(stderr, "%s: ours and tesseract read different words\n", set.name.c_str());
      return 1;
    }
  }

  std::printf("%d repetitions, each side alternating; one engine start per set on both sides\n",
              repetitions);
  std::printf("%-13s %-26s %9s %9s %9s %9s\n", "set", "side", "wall s", "CPU s", "proc CPU",
              "ms/pic");
  for (const Set& set : sets) {
    std::vector<double> ours_wall, ours_cpu, ours_process, tool_wall, tool_cpu;
    size_t text_bytes = 0;
    for (int r = 0; r < repetitions; ++r) {
      const Run ours = read_ours(set.pictures);
      const Run tool = read_tool(set.list);
      if (!ours.ok || !tool.ok) {
        std::fprintf(stderr, "%s failed: is tesseract-ocr installed?\n",
                     ours.ok ? "tesseract" : "our decoding");
        return 1;
      }
      ours_wall.push_back(ours.wall);
      ours_cpu.push_back(ours.cpu);
      ours_process.push_back(ours.process_cpu);
      tool_wall.push_back(tool.wall);
      tool_cpu.push_back(tool.cpu);
      text_bytes = ours.text_bytes;
    }
    const double pictures = static_cast<double>(set.pictures.size());
    const double a = median(ours_wall), b = median(tool_wall);
    std::printf("%-13s %-26s %9.3f %9.3f %9.3f %9.1f\n", set.name.c_str(),
                "recognize_text (thread)", a, median(ours_cpu), median(ours_process),
                1000 * a / pictures);
    std::printf("%-13s %-26s %9.3f %9.3f %9s %9.1f\n", set.name.c_str(), "tesseract list (child)",
                b, median(tool_cpu), "-", 1000 * b / pictures);
    std::printf(
        "%-13s %zu pictures, %zu bytes of text read by ours; ratio (tesseract / ours, "
        "median wall) %.2f, CPU %.2f\n",
        set.name.c_str(), set.pictures.size(), text_bytes, b / a,
        median(tool_cpu) / median(ours_cpu));
  }
  return 0;
}
