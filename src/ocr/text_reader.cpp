#include "ocr/text_reader.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ltrresultiterator.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/utf8.h"
#include "ocr/digit_variants.h"
#include "ocr/recognition_picture.h"

namespace lumetra::ocr {
namespace {

// Where Debian's tesseract-ocr-* packages put the language data.
constexpr const char* kDebianLanguageDataDir = "/usr/share/tesseract-ocr/5/tessdata";
// Screenshots carry no resolution; this is the one tesseract assumes, given explicitly so that it
// does not warn on every picture.
constexpr int kAssumedDpi = 70;

std::string installed_languages(const std::filesystem::path& dir) {
  std::string languages;
  for (std::string_view name : kLanguages) {
    std::error_code ec;
    std::filesystem::path data = dir / (std::string(name) + ".traineddata");
    if (!std::filesystem::is_regular_file(data, ec)) continue;
    if (!languages.empty()) languages += '+';
    languages += name;
  }
  return languages;
}

// Debian's libtesseract runs parts of recognition on OpenMP threads with a fixed thread count
// per region, which omp_set_num_threads cannot lower and OMP_THREAD_LIMIT only lowers when set
// before the process starts. Allowing no active parallel level keeps every region on the calling
// thread; the setting belongs to the calling thread only. Looked up at run time so that an
// engine built without OpenMP needs nothing.
void keep_engine_on_this_thread() {
  using SetMaxActiveLevelsFn = void (*)(int);
  static const auto set_max_active_levels =
      reinterpret_cast<SetMaxActiveLevelsFn>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_max_active_levels != nullptr) set_max_active_levels(0);
}

struct CharsDeleter {
  void operator()(char* text) const { delete[] text; }  // tesseract allocates its texts with new[]
};
using EngineText = std::unique_ptr<char[], CharsDeleter>;

class Engine {
 public:
  // Nothing when no language data is installed or the engine refuses it.
  static std::unique_ptr<Engine> create() {
    const std::filesystem::path dir = language_data_dir();
    const std::string languages = installed_languages(dir);
    if (languages.empty()) return nullptr;
    keep_engine_on_this_thread();
    // The image library under the engine prints its complaints ("Error in boxClipToRectangle")
    // to standard error, and the core writes no log. The setting is process-wide.
    static const bool quiet = [] {
      setMsgSeverity(L_SEVERITY_NONE);
      return true;
    }();
    (void)quiet;
    auto engine = std::make_unique<Engine>();
    // Diagnostics go nowhere: a picture without text is not worth a line on standard error.
    // Paragraphs are found from the layout before recognition, not from the recognised lines
    // after it: that way builds the text of every line once more (a few percent of a dense
    // page), and only lines are kept here. The words and lines read are the same either way.
    std::vector<std::string> names = {"debug_file", "paragraph_text_based"};
    std::vector<std::string> values = {"/dev/null", "0"};
    if (engine->api_.Init(dir.c_str(), languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0,
                          &names, &values, false) != 0) {
      return nullptr;
    }
    engine->api_.SetPageSegMode(tesseract::PSM_AUTO);
    return engine;
  }

  Engine() = default;
  ~Engine() { api_.End(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The text lines of a grey or RGB picture in reading order; nothing when recognition fails.
  std::optional<std::vector<std::string>> read_lines(const imaging::Image& picture) {
    api_.SetImage(picture.pixels.data(), static_cast<int>(picture.width),
                  static_cast<int>(picture.height), static_cast<int>(picture.channels()),
                  static_cast<int>(picture.row_bytes()));
    api_.SetSourceResolution(kAssumedDpi);
    std::optional<std::vector<std::string>> lines;
    if (api_.Recognize(nullptr) == 0) {
      lines.emplace();
      std::unique_ptr<tesseract::ResultIterator> result(api_.GetIterator());
      if (result != nullptr && !result->Empty(tesseract::RIL_TEXTLINE)) {
        // Lines and their words in the order they stand, left to right, which is reading order
        // for every language of kLanguages. The reading-order iterator gives the same lines for
        // them but walks each line from its start again for every word it steps over.
        tesseract::LTRResultIterator it(*result);
        do {
          EngineText text(it.GetUTF8Text(tesseract::RIL_TEXTLINE));
          if (text == nullptr) continue;
          std::string line(text.get());
          while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
          lines->push_back(std::move(line));
        } while (it.Next(tesseract::RIL_TEXTLINE));
      }
    }
    api_.Clear();
    return lines;
  }

 private:
  tesseract::TessBaseAPI api_;
};

// This thread's engine, created on first use; nothing when it cannot be created (not retried:
// creating one costs about 160 ms).
Engine* thread_engine() {
  thread_local bool tried = false;
  thread_local std::unique_ptr<Engine> engine;
  if (!tried) {
    tried = true;
    engine = Engine::create();
  }
  return engine.get();
}

}  // namespace

std::filesystem::path language_data_dir() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return kDebianLanguageDataDir;
}

bool text_reading_available() { return !installed_languages(language_data_dir()).empty(); }

std::optional<std::string> compose_text(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  std::vector<std::string> variants = digit_variants(text);
  for (size_t i = 0; i < variants.size(); ++i) {
    text += i == 0 ? '\n' : ' ';
    text += variants[i];
  }
  if (trim_white_space(text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> recognize_text(const imaging::Image& picture) {
  // A picture made by recognition_picture (as extraction does) is read as it is.
  const bool ready = is_recognition_picture(picture);
  imaging::Image reduced;
  if (!ready) reduced = recognition_picture(picture);
  const imaging::Image& reading = ready ? picture : reduced;
  if (reading.empty()) return std::nullopt;
  Engine* engine = thread_engine();
  if (engine == nullptr) return std::nullopt;
  std::optional<std::vector<std::string>> lines = engine->read_lines(reading);
  if (!lines) return std::nullopt;
  return compose_text(*lines);
}

}  // namespace lumetra::ocr
