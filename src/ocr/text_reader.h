// Reads the text visible in a picture (screenshots, scans, slides) with the tesseract engine.
//
// Thread contract: any thread may call these functions at the same time. Each thread that reads
// text gets its own engine, created on its first call (about 160 ms) and kept until the thread
// ends, because an engine cannot be shared between threads. Inside our own pools the engine's
// OpenMP parallelism is switched off for that thread: the pool already keeps every core busy.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.h"

namespace lumetra::ocr {

// The languages text is read in, as tesseract names them; each is the Debian package
// tesseract-ocr-<name>. Languages whose data is not installed are left out. Each is written left
// to right: lines are read word by word in the order the words stand.
inline constexpr std::string_view kLanguages[] = {"eng"};

// The folder holding the language data: $TESSDATA_PREFIX when set, else Debian's tessdata folder.
std::filesystem::path language_data_dir();

// True when the engine can read text here: the data of at least one of kLanguages is installed.
bool text_reading_available();

// The text read in `picture` (any pixel format; pictures over 2560 pixels on a side are reduced
// first): the recognised lines in reading order joined with "\n", followed by a line of the
// digit-corrected variants when there are any (compose_text). Nothing when the engine or its
// data is missing, recognition fails, or it finds only white space. Never fails.
std::optional<std::string> recognize_text(const imaging::Image& picture);

// The stored form of recognised lines: joined with "\n"; when digit_variants yields anything for
// the joined text, a "\n" and the variants joined with " " follow. Nothing when the result is
// empty or only white space.
std::optional<std::string> compose_text(const std::vector<std::string>& lines);

}  // namespace lumetra::ocr
