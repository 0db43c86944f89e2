// Storing one extracted file: the model turns its content into chunk vectors (document text in
// batches of eight, pictures, PDF pages and video frames one by one), the outcome becomes the
// file's row and chunks, and the library writes them in one transaction.
//
// Thread contract: runs on the thread that drives the folder scan, one file at a time; the model
// is reached through ModelRuntime's embedder lock, which no library lock is held around.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "extract/extract.h"
#include "library/db_files.h"
#include "library/search_index.h"
#include "runtime/model_runtime.h"

namespace lumetra::index {

// What storing one extracted file did, when no error occurred.
enum class StoreOutcome : uint8_t {
  kStored = 0,        // a row with failed = 0 and at least one chunk
  kStoredFailed = 1,  // a row with failed = 1, its reason, and no chunks
  kNotStored = 2,     // nothing written (extraction or video embedding was cancelled)
};

// One file's row and chunks as SearchIndex::write_indexed_file takes them.
struct FileToWrite {
  db::FileRowValues row;
  std::vector<db::ChunkValues> chunks;  // in content order: text chunks, then page pictures
};

// Embeds the file's content and makes its row (indexed now by the index's clock). A model run
// that fails leaves out what it touched; a file left without chunks gets failed with "model" (a
// model run failed) or "empty". Returns nothing when the file was cancelled during extraction
// or while its video frames were embedded (the pause gate is waited at each frame). Errors: the
// model runtime's AppError (model missing or not loadable).
Result<std::optional<FileToWrite>> embed_file(runtime::ModelRuntime& runtime,
                                              const runtime::FolderModelContext& context,
                                              SearchIndex& index, std::string_view folder_id,
                                              ExtractedFile file);

// embed_file, then the library's write_indexed_file. Errors: embed_file's before anything is
// written, then write_indexed_file's.
Result<StoreOutcome> store_file(runtime::ModelRuntime& runtime,
                                const runtime::FolderModelContext& context, SearchIndex& index,
                                std::string_view folder_id, ExtractedFile file);

}  // namespace lumetra::index
