// The PDF engine: PDFium, loaded at run time from the application's resource folder and never
// linked. PDF support is on only while it is loaded.
//
// Thread contract: load_engine runs once during set-up, before any reading; afterwards any thread
// may read documents. PDFium is not thread-safe, so every call into it holds one process-wide
// lock (Engine::Session); a session must not be opened while the same thread holds one.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/named_mutex.h"

namespace lumetra::pdf {

inline constexpr std::string_view kLibraryFileName = "libpdfium.so";

// The engine's C interface, as far as this program uses it. The handles are opaque pointers.
struct Api {
  using Handle = void*;
  // The file-access record through which the engine reads a document on demand.
  struct FileAccess {
    unsigned long file_length;
    int (*get_block)(void* state, unsigned long position, unsigned char* buffer,
                     unsigned long size);
    void* state;
  };
  // The form-fill information record: a version followed by optional callbacks. None are given;
  // the slots cover every callback of the record's version 2, all left empty.
  struct FormFillInfo {
    int version = 2;
    void* callbacks[64] = {};
  };

  void (*init_library)();
  Handle (*load_custom_document)(FileAccess* access, const char* password);
  unsigned long (*get_last_error)();
  Handle (*init_form_fill_environment)(Handle document, FormFillInfo* info);
  int (*get_form_type)(Handle document);
  void (*exit_form_fill_environment)(Handle form);
  int (*get_page_count)(Handle document);
  Handle (*load_page)(Handle document, int index);
  void (*close_page)(Handle page);
  Handle (*text_load_page)(Handle page);
  void (*text_close_page)(Handle text_page);
  float (*get_page_width)(Handle page);
  float (*get_page_height)(Handle page);
  int (*text_get_bounded_text)(Handle text_page, double left, double top, double right,
                               double bottom, unsigned short* buffer, int buffer_length);
  Handle (*bitmap_create)(int width, int height, int format, void* first_scan, int stride);
  void (*bitmap_fill_rect)(Handle bitmap, int left, int top, int width, int height,
                           unsigned long color);
  void (*render_page_bitmap)(Handle bitmap, Handle page, int start_x, int start_y, int size_x,
                             int size_y, int rotate, int flags);
  void (*ffl_draw)(Handle form, Handle bitmap, Handle page, int start_x, int start_y, int size_x,
                   int size_y, int rotate, int flags);
  int (*bitmap_get_format)(Handle bitmap);
  int (*bitmap_get_width)(Handle bitmap);
  int (*bitmap_get_height)(Handle bitmap);
  void* (*bitmap_get_buffer)(Handle bitmap);
  int (*bitmap_get_stride)(Handle bitmap);
  void (*bitmap_destroy)(Handle bitmap);
  void (*close_document)(Handle document);
};

// The process-wide lock around every call into the engine.
NamedMutex& engine_lock();

// A bound engine library: opened with dlopen and every function of Api found.
class Engine {
 public:
  // Binds the library file in the first candidate folder where it exists, opens, and has every
  // function; nothing when no candidate does. Does not initialise the engine.
  static std::optional<Engine> bind(const std::vector<std::filesystem::path>& candidate_dirs);

  Engine(Engine&& other) noexcept;
  Engine& operator=(Engine&&) = delete;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();  // closes the library; an initialised engine is never destroyed (see load_engine)

  const std::filesystem::path& path() const { return path_; }

  // Holds the engine lock for its lifetime; the only way to reach the engine's functions.
  class LM_SCOPED_CAPABILITY Session {
   public:
    explicit Session(const Engine& engine) LM_ACQUIRE(engine_lock())
        : guard_(engine_lock()), api_(engine.api_) {}
    ~Session() LM_RELEASE() {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Api& api() const { return api_; }

   private:
    NamedMutex::Guard guard_;
    const Api& api_;
  };

 private:
  Engine(void* library, const Api& api, std::filesystem::path path)
      : library_(library), api_(api), path_(std::move(path)) {}

  void* library_ = nullptr;  // the dlopen handle
  Api api_{};
  std::filesystem::path path_;
};

// Binds the engine from the first usable candidate folder, initialises it and keeps it for the
// life of the process. Runs once per process: later calls do nothing. When no candidate works,
// PDF support stays off; nothing is reported.
void load_engine(const std::vector<std::filesystem::path>& candidate_dirs);

// Whether load_engine loaded the engine.
bool engine_loaded();

// The loaded engine, or nullptr when PDF support is off.
const Engine* loaded_engine();

}  // namespace lumetra::pdf
