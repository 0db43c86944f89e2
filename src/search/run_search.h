// The search task: gathers what a search needs from the shared state objects (a settings
// snapshot, the data root, whether indexing is busy, whether faces are available), runs the
// search the request's kind asks for, and marks the hits whose library folder cannot be reached.
//
// Thread contract: call from a blocking worker thread. "job lock" is taken once, for the
// indexing flag; afterwards only the locks of the dispatched search, one at a time.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "faces/face_runtime.h"
#include "library/search_index.h"
#include "runtime/model_runtime.h"
#include "search/search_types.h"
#include "settings/settings.h"
#include "settings/settings_store.h"

namespace lumetra::search {

// The shared state objects a search reads.
struct SearchServices {
  settings::SettingsStore* settings = nullptr;
  index::SearchIndex* index = nullptr;
  runtime::ModelRuntime* runtime = nullptr;
  faces::FaceRuntime* faces = nullptr;  // none: pictures are searched without their faces
};

// The hits of `request` under `filters` (none: every member at its default). A person request
// while faces are not available fails with AppError::PeopleOff before any query. Errors: those
// of the dispatched search; no partial result.
Result<std::vector<SearchHit>> run_search(const SearchServices& services,
                                          const SearchRequest& request,
                                          const std::optional<Filters>& filters, HitLimit limit);

// Gives every hit in a library folder that cannot be reached (its path, links followed, is not
// an examinable directory) `available` false and `volumeLabel` the label of the folder's volume
// record, or "" without one. Other hits, and the order, are left as they are.
void mark_unavailable(std::vector<SearchHit>& hits,
                      std::span<const settings::LibraryFolder> folders);

}  // namespace lumetra::search
