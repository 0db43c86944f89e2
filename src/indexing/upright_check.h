// The photos of a library indexed before the decoders turned pictures upright: their thumbnails,
// vectors, text, sizes and face boxes were made from the stored pixels. The folder scan reads the
// orientation of each such photo it finds, from the file's leading bytes alone, once. A photo
// that stands as stored is marked upright; a turned one has its size and boxes put into the
// upright frame (people::turn_file_upright), so that the faces found on it again keep their
// people by place, and is then extracted again like a changed file.
//
// Thread contract: check_upright runs on the thread that drives the folder scan and reads the
// files on the current task arena; it takes "index lock" for its writes only.
#pragma once

#include <span>

#include "base/result.h"
#include "extract/extract.h"
#include "indexing/scan.h"
#include "library/search_index.h"

namespace lumetra::index::scan {

// Reads the orientation of each photo among `entries` whose row in `rows` is unchecked and records
// it, a chunk of photos at a time: the upright ones are marked so (db::mark_upright), each turned
// one is turned upright in a transaction of its own and then awaits its redo. `rows` is updated
// to what was recorded. A photo whose orientation cannot be read (gone, unreadable this time)
// stays unchecked for the next scan. Returns false when cancelled between two chunks; what was
// recorded stays. Errors: AppError::Database (the chunks before it stay recorded).
Result<bool> check_upright(SearchIndex& index, std::span<const ScanEntry> entries,
                           ExistingRows& rows);

}  // namespace lumetra::index::scan
