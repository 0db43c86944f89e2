/*
 * Reads the call's JSON into typed values and searches only when all of them were read. LM_TRY
 * returns the first failure, so a bad request is reported ahead of bad filters or a bad limit.
 */
#include "commands/search_commands.h"

#include "commands/search_args.h"
#include "search/run_search.h"

namespace lumetra::commands {

IpcReply search_files(const App& app, const Json& args) {
  const Args read("search_files", args);
  const search::SearchRequest request = LM_TRY(read.parsed("request", read_search_request));
  const search::Filters filters = LM_TRY(read.optional_parsed("filters", read_filters));
  const search::HitLimit limit =
      search::HitLimit::from_argument(LM_TRY(read.optional_int64("limit")));
  // These are borrowed pointers: `app` has to keep the four objects alive until run_search
  // returns.
  const search::SearchServices services{.settings = app.settings.get(),
                                        .index = app.index.get(),
                                        .runtime = app.runtime.get(),
                                        .faces = app.faces.get()};
  const std::vector<search::SearchHit> hits =
      LM_TRY(search::run_search(services, request, filters, limit));
  return Json(search::to_json(hits));
}

}  // namespace lumetra::commands
