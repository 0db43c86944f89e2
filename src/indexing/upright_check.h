// The photos of a library indexed before the decoders turned pictures upright: their thumbnails,
// vectors, text, sizes and face boxes were made from the stored pixels. The folder scan reads the
// orientation of each such photo it finds, from the file's leading bytes alone, once. A photo
// that stands as stored is marked upright; a turned one has its size and boxes put into the
// upright frame (people::turn_file_upright), so that the faces found on it again keep their
// people by place, and is then extracted again like a changed file. The faces drawn on a JPEG
// keep their boxes: the viewer showed JPEGs upright already. The faces pass that follows
// analyses every drawn face again from the upright picture.
//
// Nothing else starts that scan: the start queues the folders whose photos still await it
// (folders_awaiting_upright).
//
// Thread contract: check_upright runs on the thread that drives the folder scan and reads the
// files on the current task arena; it takes "index lock" for its writes only.
// folders_awaiting_upright runs on any thread and takes "index lock" for its one read.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "extract/extract.h"
#include "indexing/scan.h"
#include "indexing/worker.h"
#include "library/search_index.h"
#include "model/model_files.h"

namespace lumetra::index::scan {

// Reads the orientation of each photo among `entries` whose row in `rows` is unchecked and records
// it, a chunk of photos at a time: the upright ones are marked so (db::mark_upright), each turned
// one is turned upright in a transaction of its own and then awaits its redo. `rows` is updated
// to what was recorded. A photo whose orientation cannot be read (gone, unreadable this time)
// stays unchecked for the next scan. Returns false when cancelled between two chunks; what was
// recorded stays. Errors: AppError::Database (the chunks before it stay recorded).
Result<bool> check_upright(SearchIndex& index, std::span<const ScanEntry> entries,
                           ExistingRows& rows);

// The library folders of the settings with a photo not yet upright (unchecked, or turned and not
// yet extracted again) that a scan can serve now: the folder is there (a drive that is not
// mounted keeps its rows) and the model it is indexed with is installed, since the redo embeds
// the photos again. Never fails: a database error gives none.
std::vector<std::string> folders_awaiting_upright(
    const IndexingContext& app,
    const model::ModelFileTable& model_files = model::builtin_file_table());

}  // namespace lumetra::index::scan
