# Third-party libraries. Each one has one owner among our libraries; see src/README.md.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(TBB REQUIRED)
find_package(CURL REQUIRED)

# Text in pictures: tesseract and its image library, leptonica.
pkg_check_modules(tesseract REQUIRED IMPORTED_TARGET tesseract lept)

# Desktop notifications, owned by platform; GIO serves the tests' private session bus.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

# The window shell: GTK 3 and WebKitGTK, owned by shell; Brotli for the embedded pages (the
# encoder only in the build-time tool that makes the asset table).
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
# The tray icon (a StatusNotifierItem) and the global shortcut (X11 key grabs), also the shell's;
# Xlib only for the tests' competing key grab.
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(KEYBINDER REQUIRED IMPORTED_TARGET keybinder-3.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# The backup archive (zip), owned by backup.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Ed25519 and BLAKE2b for the signatures of update packages.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

# tl::expected is header-only; Debian's package has no CMake config.
find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)
add_library(tl_expected INTERFACE)
target_include_directories(tl_expected SYSTEM INTERFACE ${TL_EXPECTED_INCLUDE_DIR})

# Unicode normalisation and character classes for the tokenizer.
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# Full Unicode case mapping for query words and names.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)

# ONNX Runtime and PDFium are fetched by scripts/install-deps.sh into third_party/.
set(LUMETRA_THIRD_PARTY "${PROJECT_SOURCE_DIR}/third_party" CACHE PATH
    "Where scripts/install-deps.sh put ONNX Runtime and PDFium")
set(ORT_ROOT "${LUMETRA_THIRD_PARTY}/onnxruntime")
if(NOT EXISTS "${ORT_ROOT}/lib/libonnxruntime.so.1")
  message(FATAL_ERROR "ONNX Runtime is missing: run scripts/install-deps.sh")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION "${ORT_ROOT}/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_INCLUDE_DIRECTORIES "${ORT_ROOT}/include/onnxruntime"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${ORT_ROOT}/include/onnxruntime")

# PDFium is loaded at run time from the application's resource folder, never linked. The build
# copies it into the build tree's resource folder, so the application and the tests find it there.
set(LUMETRA_PDFIUM_LIBRARY "${LUMETRA_THIRD_PARTY}/pdfium/libpdfium.so")
set(LUMETRA_RESOURCE_DIR "${CMAKE_BINARY_DIR}/lib/lumetra")

if(LUMETRA_TESTS)
  find_package(GTest REQUIRED)
endif()

# Picture codecs, owned by imaging.
find_package(libjpeg-turbo REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
find_package(TIFF REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)

find_package(SQLite3 REQUIRED)
