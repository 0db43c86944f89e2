/*
 * Runs one search from a single copy of the settings, so the model variant, the people switch and
 * the folder list agree even if settings change meanwhile. That copy and the services fill a
 * SearchRun, std::visit passes it or parts of it to the search for the request's kind, and the
 * returned hits are checked against the same folder list. An error from the search leaves through
 * LM_TRY, so marking only ever sees a finished list.
 */
#include "search/run_search.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>
#include <unordered_map>

#include "search/filters.h"
#include "search/picture_search.h"
#include "search/text_search.h"

namespace lumetra::search {

void mark_unavailable(std::vector<SearchHit>& hits,
                      std::span<const settings::LibraryFolder> folders) {
  std::unordered_map<std::string, std::string> labels;  // unreachable folder id → volume label
  for (const settings::LibraryFolder& folder : folders) {
    // With an error_code, a failed lookup returns false instead of throwing, so one bad path
    // cannot end the search.
    std::error_code error;
    if (std::filesystem::is_directory(folder.path, error)) continue;
    // A folder without a volume record still gets an entry, so its hits carry "" rather than no
    // label.
    labels.emplace(folder.id, folder.volume ? folder.volume->label : std::string());
  }
  if (labels.empty()) return;
  for (SearchHit& hit : hits) {
    if (auto label = labels.find(hit.file.folder_id); label != labels.end()) {
      hit.available = false;
      hit.volume_label = label->second;
    }
  }
}

Result<std::vector<SearchHit>> run_search(const SearchServices& services,
                                          const SearchRequest& request,
                                          const std::optional<Filters>& filters, HitLimit limit) {
  index::SearchIndex& index = *services.index;
  const settings::Settings snapshot = services.settings->snapshot();
  SearchRun run;
  // While indexing is busy, ready_variant prefers the variant already loaded, so a text search may
  // not use the one set here.
  run.model = SearchContext{.data_root = services.settings->data_root(),
                            .runtime = services.runtime,
                            .variant = snapshot.model_variant,
                            .detail = snapshot.image_detail,
                            .indexing_busy = index.jobs().indexing_busy()};
  run.faces = services.faces;
  run.cpu_limit = snapshot.cpu_limit;
  const Filters used = filters.value_or(Filters{});
  // Evaluated left to right: the model files are looked for only with people enabled, the tier
  // read only once they are installed.
  run.faces_available = snapshot.people_enabled &&
                        faces::runtime::models_installed(run.model.data_root) &&
                        index.active_face_tier() == index::kCompactTier;

  std::vector<SearchHit> hits = LM_TRY(std::visit(
      [&](const auto& kind) -> Result<std::vector<SearchHit>> {
        using Kind = std::decay_t<decltype(kind)>;
        // The kinds have different members, so the branches must be dropped at compile time; a
        // plain if would not compile.
        if constexpr (std::is_same_v<Kind, TextRequest>) {
          return search_text(index, run.model, kind.query, run.faces_available, used, limit);
        } else if constexpr (std::is_same_v<Kind, SimilarRequest>) {
          return search_similar_file(index, run, kind.id, kind.face_id, used, limit);
        } else if constexpr (std::is_same_v<Kind, ImageRequest>) {
          return search_picture(index, run, kind.path, kind.face, used, limit);
        } else if constexpr (std::is_same_v<Kind, FavoritesRequest>) {
          return search_favorites(index, used, limit);
        } else {
          // Takes whatever kind is left, today PersonRequest. A text request in the same state
          // still runs, just without matching names.
          if (!run.faces_available) return fail(AppError(AppError::Kind::kPeopleOff));
          return search_person(index, kind.id, used, limit);
        }
      },
      request));
  mark_unavailable(hits, snapshot.folders);
  return hits;
}

}  // namespace lumetra::search
