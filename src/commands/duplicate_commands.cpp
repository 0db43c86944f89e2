#include "commands/duplicate_commands.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "library/duplicates.h"
#include "library/file_record.h"
#include "library/similar_images.h"

namespace lumetra::commands {
namespace {

Reasoned<index::DuplicateMode> read_mode(const Json& value) {
  if (!value.is_string()) {
    return tl::unexpected("invalid type: " + describe_json(value) + ", expected a string");
  }
  const std::string text = value.get<std::string>();
  if (text == "exact") return index::DuplicateMode::kExact;
  if (text == "similar") return index::DuplicateMode::kSimilar;
  return tl::unexpected("unknown variant `" + text + "`, expected `exact` or `similar`");
}

}  // namespace

IpcReply find_duplicates(index::SearchIndex& index, const Json& args) {
  const index::DuplicateMode mode = LM_TRY(Args("find_duplicates", args).parsed("mode", read_mode));
  const std::vector<index::DuplicateGroup> groups =
      LM_TRY(mode == index::DuplicateMode::kExact ? index::duplicates::find_exact(index)
                                                  : index::duplicates::find_similar(index));
  Json answer = Json::array();
  for (const index::DuplicateGroup& group : groups) answer.push_back(group.to_json());
  return answer;
}

IpcReply recycle_files(index::SearchIndex& index, const Json& args) {
  const std::vector<int64_t> ids = LM_TRY(Args("recycle_files", args).ids("ids"));
  return Json(LM_TRY(recycle(index, ids)));
}

Result<uint64_t> recycle(index::SearchIndex& index, std::span<const int64_t> ids,
                         const platform::TrashFn& trash) {
  // An id given twice would be tried twice, and its second try, finding the file gone, would
  // count as refused.
  std::vector<int64_t> unique;
  std::unordered_set<int64_t> seen;
  for (int64_t id : ids) {
    if (seen.insert(id).second) unique.push_back(id);
  }
  const std::vector<index::FileRecord> records = LM_TRY(index.on_library(
      [&](index::db::Database& conn) { return index::db::files_by_ids(conn, unique); }));
  for (const index::FileRecord& record : records) {
    std::error_code ec;
    (void)std::filesystem::status(record.path, ec);
    if (ec) return fail(AppError::Kind::kFileMoved);
  }
  std::vector<std::string> moved;
  for (const index::FileRecord& record : records) {
    if (platform::move_to_trash(record.path, trash)) moved.push_back(record.path);
  }
  LM_TRY(index.remove_files_by_path(moved));
  if (moved.size() < records.size()) return fail(AppError::Kind::kRecycleFailed);
  return static_cast<uint64_t>(moved.size());
}

}  // namespace lumetra::commands
