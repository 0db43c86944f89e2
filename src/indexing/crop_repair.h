// The start-up repair of face crops: every face of a live file is shown by its crop file, yet the
// rows are committed before the crops are written, so a process killed in between (or a crop
// deleted by hand) leaves a face without a picture. The repair cuts a photo's crops again from
// the photo, sends a video whose face lacks its crop back to its faces pass (the frames are not
// kept) and deletes the temporary files of crop writes that died.
//
// Thread contract: restore_face_crops may run on any thread, beside a running faces pass; it
// takes "index lock" only around its reads and writes of rows, never while decoding or writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "library/search_index.h"

namespace lumetra::index::indexer {

// A temporary crop file older than this is taken as left by a write that died: a writer creates
// and renames its own within milliseconds.
inline constexpr auto kStaleCropTempAge = std::chrono::minutes(1);

// What a repair did.
struct CropRepair {
  uint64_t restored = 0;             // crops cut again from their photos
  std::vector<std::string> folders;  // the folders of the videos sent back, each once, sorted
};

// Reads the ids of the faces on live files, then lists the crop folder once. Each photo face
// (found or drawn) without its "<id>.jpg" gets it cut again from the photo at its stored box
// (decoded upright, as the faces pass decodes it), `threads` photos decoded at a time; a photo
// that cannot be decoded now is passed over. Each video with such a face has its faces_ver
// cleared, keeping its faces and decisions until its faces pass replaces them; the caller queues
// the folders returned. Every "*.tmp" in the crop folder older than kStaleCropTempAge is deleted.
// A faces pass writing the same crop meanwhile is harmless (each write is whole, through a
// temporary name of its own), and a crop cut for a face deleted meanwhile is deleted again. A
// library whose crops are all there is left as it is.
// Errors: AppError::Database (after the damage rule); AppError::Io when the crop folder cannot
// be listed (a missing one holds no crop) or made. A crop that cannot be written is passed over.
Result<CropRepair> restore_face_crops(SearchIndex& index, unsigned threads);

}  // namespace lumetra::index::indexer
