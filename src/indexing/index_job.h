// IndexJob: what the indexing worker lends to the stages of one folder's job (the folder scan,
// the faces passes), and the shape of that job as the worker calls it.
//
// Thread contract: the worker builds one IndexJob per folder and keeps it for the folder's job;
// the stages borrow it on the folder's pool. The shared objects it points to are thread-safe;
// `added` and `failed` are advanced only by the thread that drives the folder scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.h"
#include "extract/extract.h"
#include "faces/face_runtime.h"
#include "indexing/progress.h"
#include "library/search_index.h"
#include "runtime/model_runtime.h"
#include "settings/settings.h"

namespace lumetra::index {

struct IndexJob {
  settings::Settings settings;                     // snapshot taken when the folder's turn came
  std::filesystem::path data_root;                 // SettingsStore::data_root at that moment
  std::shared_ptr<SearchIndex> index;              // the library
  std::shared_ptr<runtime::ModelRuntime> runtime;  // the embedding model
  ProgressFn progress;                             // emits "index-progress"
  std::shared_ptr<faces::FaceRuntime> faces;       // the face models; may be empty
  // Files of this folder extracted and stored as indexed (work reused by fingerprint does not
  // count), and extracted and stored as failed.
  uint64_t added = 0;
  uint64_t failed = 0;
  // The PDF engine and ffmpeg as found when the folder's job started.
  Engines engines;
  // Test hook: told, when the folder scan's indexing ends, the most extracted files it held at
  // once waiting to be stored.
  std::function<void(size_t)> extract_window_peak = nullptr;
};

// One folder's job, run by the worker on the folder's pool: the outcome of the stage that ended
// it ("done" when every stage ran, "canceled" ...), or the error that ended it.
using FolderJob = std::function<Result<IndexPhase>(IndexJob&, const settings::LibraryFolder&)>;

}  // namespace lumetra::index
