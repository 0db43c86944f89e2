#include "commands/duplicate_commands.h"

#include <chrono>
#include <filesystem>
#include <optional>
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

constexpr const char* kNotTheFile =
    "what is there is no longer the file in your library. Update your library and try again";

// Why a file stayed where it was, as the answer words it.
std::string why_kept(platform::TrashOutcome outcome) {
  switch (outcome) {
    case platform::TrashOutcome::kNameTooLong:
      return "its name is too long for the Trash. Shorten the name and try again";
    case platform::TrashOutcome::kNoTrashOnDrive:
      return "it is on another file system, which has no Trash";
    case platform::TrashOutcome::kNoPermission:
      return "you don't have permission to move it";
    case platform::TrashOutcome::kMoved:
    case platform::TrashOutcome::kRefused:
      break;
  }
  return "the Trash refused it";
}

// The one file the row stands for: a regular file of the row's size, or a link to one (the link
// is what goes). A folder or anything else now at the path must not go in its stead, nor a file
// that changed since it was indexed and so is no longer known to be a copy.
bool still_the_indexed_file(const index::FileRecord& record) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(record.path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  const uintmax_t size = std::filesystem::file_size(record.path, ec);
  return !ec && size == record.size;
}

constexpr std::chrono::milliseconds kScanProgressGap{100};

}  // namespace

// Throttled so that a long scan does not flood the pages. The scan makes its calls one at a
// time, under a lock of its own, which orders the reads and writes of `last`.
std::function<void(uint64_t, uint64_t)> duplicates_progress(
    EventSink& events, std::function<std::chrono::steady_clock::time_point()> now) {
  return [&events, now = std::move(now),
          last = std::optional<std::chrono::steady_clock::time_point>()](uint64_t done,
                                                                         uint64_t total) mutable {
    const auto at = now();
    if (done < total && last && at < *last + kScanProgressGap) return;
    last = at;
    (void)events.emit(kDuplicatesProgressEvent, Json{{"done", done}, {"total", total}}.dump());
  };
}

IpcReply find_duplicates(index::SearchIndex& index, DuplicateScanState& scan, EventSink& events,
                         const Json& args) {
  const index::DuplicateMode mode = LM_TRY(Args("find_duplicates", args).parsed("mode", read_mode));
  if (mode == index::DuplicateMode::kSimilar) scan.begin_scan();
  const std::vector<index::DuplicateGroup> groups =
      LM_TRY(mode == index::DuplicateMode::kExact
                 ? index::duplicates::find_exact(index)
                 : index::duplicates::find_similar(index, {.progress = duplicates_progress(events),
                                                           .cancel = &scan.cancel_flag()}));
  Json answer = Json::array();
  for (const index::DuplicateGroup& group : groups) answer.push_back(group.to_json());
  return answer;
}

IpcReply cancel_duplicates(DuplicateScanState& scan) {
  scan.request_cancel();
  return Json();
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
  std::string first_kept;  // the sentence about the first file that stayed
  size_t kept = 0;
  for (const index::FileRecord& record : records) {
    // Checked right before its move, so that what went is what the page showed.
    const bool same = still_the_indexed_file(record);
    const platform::TrashOutcome outcome =
        same ? platform::move_to_trash(record.path, trash) : platform::TrashOutcome::kRefused;
    if (outcome == platform::TrashOutcome::kMoved) {
      moved.push_back(record.path);
      continue;
    }
    if (kept++ == 0) {
      first_kept = "\u201c" + record.path + "\u201d couldn't be moved to the Trash: " +
                   (same ? why_kept(outcome) : kNotTheFile) + ".";
    }
  }
  LM_TRY(index.remove_files_by_path(moved));
  if (kept == 1) return fail(AppError::recycle_failed(first_kept));
  if (kept > 1) {
    const size_t more = kept - 1;
    return fail(AppError::recycle_failed(first_kept + " " + std::to_string(more) +
                                         (more == 1 ? " more file" : " more files") +
                                         " couldn't be moved either."));
  }
  return static_cast<uint64_t>(moved.size());
}

}  // namespace lumetra::commands
