// Loads the fetched PDFium the way the application will (dlopen with RTLD_DEEPBIND, so its own
// FreeType and allocator stay its own; without it under AddressSanitizer, which refuses
// DEEPBIND) and reads a PDF this test writes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sanitizers.h"
#include "tests/support/pdf_writer.h"

namespace {

// Takes PDFium through one short life: open the library, resolve its entry points by name, start
// it, read a generated one-page PDF and tear everything down. RTLD_LOCAL keeps the library's
// symbols out of the global scope, so every call goes through a pointer fetched with dlsym.
// Document, page and text page nest, each needing the one before it to stay open.
constexpr int kBindFlags = RTLD_NOW | RTLD_LOCAL | (lumetra::kAddressSanitizer ? 0 : RTLD_DEEPBIND);

// The few entry points used here, declared from their documented C signatures.
using Handle = void*;
using InitLibraryFn = void (*)();
using DestroyLibraryFn = void (*)();
using LoadMemDocumentFn = Handle (*)(const void* data, int size, const char* password);
using CloseDocumentFn = void (*)(Handle doc);
using GetPageCountFn = int (*)(Handle doc);
using LoadPageFn = Handle (*)(Handle doc, int index);
using ClosePageFn = void (*)(Handle page);
using TextLoadPageFn = Handle (*)(Handle page);
using TextClosePageFn = void (*)(Handle text_page);
using TextCountCharsFn = int (*)(Handle text_page);
using TextGetTextFn = int (*)(Handle text_page, int start, int count, unsigned short* out);

// Gives null for a name the library does not export. Nothing checks Fn against the real signature,
// so each alias must be paired with its own name.
template <typename Fn>
Fn symbol(void* lib, const char* name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

TEST(PdfiumSmokeTest, ReadsPageCountAndText) {
  void* lib = dlopen(LUMETRA_PDFIUM_LIBRARY, kBindFlags);
  ASSERT_NE(lib, nullptr) << dlerror();

  auto init = symbol<InitLibraryFn>(lib, "FPDF_InitLibrary");
  auto destroy = symbol<DestroyLibraryFn>(lib, "FPDF_DestroyLibrary");
  auto load_doc = symbol<LoadMemDocumentFn>(lib, "FPDF_LoadMemDocument");
  auto close_doc = symbol<CloseDocumentFn>(lib, "FPDF_CloseDocument");
  auto page_count = symbol<GetPageCountFn>(lib, "FPDF_GetPageCount");
  auto load_page = symbol<LoadPageFn>(lib, "FPDF_LoadPage");
  auto close_page = symbol<ClosePageFn>(lib, "FPDF_ClosePage");
  auto text_load = symbol<TextLoadPageFn>(lib, "FPDFText_LoadPage");
  auto text_close = symbol<TextClosePageFn>(lib, "FPDFText_ClosePage");
  auto count_chars = symbol<TextCountCharsFn>(lib, "FPDFText_CountChars");
  auto get_text = symbol<TextGetTextFn>(lib, "FPDFText_GetText");
  // Every pointer is checked before the first call, since calling a null one would crash instead
  // of failing the test.
  for (void* fn : {(void*)init, (void*)destroy, (void*)load_doc, (void*)close_doc,
                   (void*)page_count, (void*)load_page, (void*)close_page, (void*)text_load,
                   (void*)text_close, (void*)count_chars, (void*)get_text}) {
    ASSERT_NE(fn, nullptr);
  }

  init();
  const std::string pdf = lumetra::test::make_pdf({lumetra::test::TestPage({"Hello Lumetra"})});
  // PDFium reads from this buffer without copying it, so `pdf` must outlive `doc`.
  Handle doc = load_doc(pdf.data(), static_cast<int>(pdf.size()), nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(page_count(doc), 1);

  Handle page = load_page(doc, 0);
  ASSERT_NE(page, nullptr);
  Handle text_page = text_load(page);
  ASSERT_NE(text_page, nullptr);
  int n = count_chars(text_page);
  // The extra unit is for the terminator PDFium writes after the text: 13 characters here need 14
  // units.
  std::vector<unsigned short> utf16(static_cast<size_t>(n) + 1);
  get_text(text_page, 0, n, utf16.data());
  std::string text(utf16.begin(), utf16.begin() + n);  // ASCII only here
  EXPECT_EQ(text, "Hello Lumetra");

  // Closed in the reverse order of opening, with the library unloaded only after its own shutdown.
  text_close(text_page);
  close_page(page);
  close_doc(doc);
  destroy();
  dlclose(lib);
}

}  // namespace
