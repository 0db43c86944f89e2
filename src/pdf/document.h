// Reading one PDF document for indexing: the text of its pages in chunks, pictures of its
// text-poor pages, and a rendering of its first page for the thumbnail.
//
// Thread contract: any thread may read documents at the same time; their calls into the engine
// take turns on the engine lock (engine.h), so documents are read one engine call at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "imaging/image.h"
#include "pdf/engine.h"

namespace lumetra::pdf {

inline constexpr uint32_t kPageLimit = 300;            // pages read per document
inline constexpr size_t kTextThreshold = 40;           // characters that make a text page
inline constexpr size_t kChunkSize = 1200;             // characters per text chunk
inline constexpr size_t kPagePictureLimit = 20;        // text-poor pages rendered per document
inline constexpr uint32_t kPagePictureSize = 1600;     // largest side of a page picture
inline constexpr uint32_t kThumbnailRenderSize = 720;  // largest side of the page-1 rendering

struct TextChunk {
  std::string text;
  uint32_t page = 0;  // 1-based
  bool operator==(const TextChunk&) const = default;
};

struct PagePicture {
  uint32_t page = 0;       // 1-based
  imaging::Image picture;  // RGBA
};

struct DocumentContent {
  std::vector<TextChunk> chunks;             // in page order, and in reading order within a page
  std::vector<PagePicture> pages;            // the text-poor pages, in page order
  std::optional<imaging::Image> first_page;  // page 1 rendered for the thumbnail (RGBA)
};

// Why a document could not be read.
enum class ReadFailure : uint8_t {
  kNeedsPdfSupport,  // the engine is not loaded
  kProtected,        // the document needs a password
  kUnreadable,       // the file cannot be opened, the engine rejects it, or a page fails to load
};

using DocumentResult = tl::expected<DocumentContent, ReadFailure>;

// Reads the document at `path` with `engine` (loaded_engine(): an initialised engine, or nullptr
// when PDF support is off). Reads the first kPageLimit pages: a page with at least kTextThreshold
// characters of text gives chunks (page_chunks); any other page becomes a page picture of at most
// kPagePictureSize pixels a side, for the first kPagePictureLimit such pages. A page whose text
// cannot be read counts as text-poor, and a rendering that fails is left out; neither fails the
// document. A document with neither chunks nor pictures is still read.
DocumentResult read_document(const Engine* engine, const std::filesystem::path& path);

// The same with the engine that load_engine loaded.
inline DocumentResult read_document(const std::filesystem::path& path) {
  return read_document(loaded_engine(), path);
}

// The chunks of one page's text: its words (split at Unicode white space) joined by single
// spaces, a new chunk started when the next word would take the chunk beyond kChunkSize
// characters. A longer word makes a chunk of its own.
std::vector<TextChunk> page_chunks(std::string_view text, uint32_t page);

// The pixel size a page of width × height points is rendered at so that neither side exceeds
// `limit`: one pixel per point when the page fits, else reduced keeping the page's proportions,
// each side rounded and at least 1. Nothing for a page without a positive finite size.
std::optional<std::pair<uint32_t, uint32_t>> render_size(float width, float height, uint32_t limit);

}  // namespace lumetra::pdf
