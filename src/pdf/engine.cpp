#include "pdf/engine.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/sanitizers.h"

namespace lumetra::pdf {
namespace {

// AddressSanitizer refuses libraries opened with RTLD_DEEPBIND, so sanitizer builds bind the
// engine the ordinary way (their test programs load no other FreeType).
constexpr int kBindFlags = RTLD_NOW | RTLD_LOCAL | (kAddressSanitizer ? 0 : RTLD_DEEPBIND);

// Every field of Api with the engine's name for it.
template <typename Fn>
bool find(void* library, const char* name, Fn& out) {
  void* symbol = ::dlsym(library, name);
  out = reinterpret_cast<Fn>(symbol);
  return symbol != nullptr;
}

bool find_all(void* library, Api& api) {
  return find(library, "FPDF_InitLibrary", api.init_library) &&
         find(library, "FPDF_LoadCustomDocument", api.load_custom_document) &&
         find(library, "FPDF_GetLastError", api.get_last_error) &&
         find(library, "FPDFDOC_InitFormFillEnvironment", api.init_form_fill_environment) &&
         find(library, "FPDF_GetFormType", api.get_form_type) &&
         find(library, "FPDFDOC_ExitFormFillEnvironment", api.exit_form_fill_environment) &&
         find(library, "FPDF_GetPageCount", api.get_page_count) &&
         find(library, "FPDF_LoadPage", api.load_page) &&
         find(library, "FPDF_ClosePage", api.close_page) &&
         find(library, "FPDFText_LoadPage", api.text_load_page) &&
         find(library, "FPDFText_ClosePage", api.text_close_page) &&
         find(library, "FPDF_GetPageWidthF", api.get_page_width) &&
         find(library, "FPDF_GetPageHeightF", api.get_page_height) &&
         find(library, "FPDFText_GetBoundedText", api.text_get_bounded_text) &&
         find(library, "FPDFBitmap_CreateEx", api.bitmap_create) &&
         find(library, "FPDFBitmap_FillRect", api.bitmap_fill_rect) &&
         find(library, "FPDF_RenderPageBitmap", api.render_page_bitmap) &&
         find(library, "FPDF_FFLDraw", api.ffl_draw) &&
         find(library, "FPDFBitmap_GetFormat", api.bitmap_get_format) &&
         find(library, "FPDFBitmap_GetWidth", api.bitmap_get_width) &&
         find(library, "FPDFBitmap_GetHeight", api.bitmap_get_height) &&
         find(library, "FPDFBitmap_GetBuffer", api.bitmap_get_buffer) &&
         find(library, "FPDFBitmap_GetStride", api.bitmap_get_stride) &&
         find(library, "FPDFBitmap_Destroy", api.bitmap_destroy) &&
         find(library, "FPDF_CloseDocument", api.close_document);
}

std::atomic<const Engine*> g_engine{nullptr};
std::once_flag g_load_once;

}  // namespace

NamedMutex& engine_lock() {
  static NamedMutex lock("pdf engine lock");
  return lock;
}

std::optional<Engine> Engine::bind(const std::vector<std::filesystem::path>& candidate_dirs) {
  for (const std::filesystem::path& dir : candidate_dirs) {
    std::filesystem::path path = dir / kLibraryFileName;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    // DEEPBIND keeps the engine's own FreeType and allocator bound inside it, whatever the
    // process (GTK's FreeType among them) has loaded before.
    void* library = ::dlopen(path.c_str(), kBindFlags);
    if (library == nullptr) {
      ::dlerror();
      continue;
    }
    Api api{};
    if (!find_all(library, api)) {
      ::dlclose(library);
      continue;
    }
    return Engine(library, api, std::move(path));
  }
  return std::nullopt;
}

Engine::Engine(Engine&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      api_(other.api_),
      path_(std::move(other.path_)) {}

Engine::~Engine() {
  if (library_ != nullptr) ::dlclose(library_);
}

void load_engine(const std::vector<std::filesystem::path>& candidate_dirs) {
  std::call_once(g_load_once, [&] {
    std::optional<Engine> bound = Engine::bind(candidate_dirs);
    if (!bound) return;
    // Kept for the life of the process and never torn down: a thread still reading a document
    // while the process ends must not find the engine gone.
    auto* engine = std::make_unique<Engine>(std::move(*bound)).release();
    {
      Engine::Session session(*engine);
      session.api().init_library();
    }
    g_engine.store(engine, std::memory_order_release);
  });
}

bool engine_loaded() { return loaded_engine() != nullptr; }

const Engine* loaded_engine() { return g_engine.load(std::memory_order_acquire); }

}  // namespace lumetra::pdf
