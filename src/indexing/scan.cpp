#include "indexing/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include <tbb/task_arena.h>

#include "base/file_util.h"
#include "base/utf8.h"
#include "embed/image_prep.h"
#include "extract/fingerprint.h"
#include "imaging/decode.h"
#include "indexing/extract_ahead.h"
#include "indexing/storing.h"
#include "indexing/upright_check.h"
#include "library/thumbnails.h"
#include "ocr/read_texts.h"
#include "runtime/model_runtime.h"

namespace lumetra::index::scan {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBatchFiles = 8;
constexpr size_t kBatchVideos = 2;
constexpr size_t kHashChunk = 64;
constexpr size_t kTextChunk = 8;

double weight_of(FileKind kind) {
  switch (kind) {
    case FileKind::kDocument:
      return kDocumentWeight;
    case FileKind::kVideo:
      return kVideoWeight;
    case FileKind::kImage:
      break;
  }
  return kImageWeight;
}

bool starts_with_any(const fs::path& path, std::span<const fs::path> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const fs::path& p) { return path_starts_with(path, p); });
}

// A modification time in milliseconds since the epoch; times before it are negative (tv_nsec is
// never negative, so the division rounds towards the earlier time). Seconds beyond what 64 bits of
// milliseconds hold, which some file systems accept, are held at the nearest time that fits.
int64_t modified_ms(const timespec& t) {
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000 - 1;
  return std::clamp<int64_t>(t.tv_sec, -kMaxSeconds, kMaxSeconds) * 1000 + t.tv_nsec / 1'000'000;
}

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

class Walker {
 public:
  Walker(std::span<const fs::path> skip_dirs, WalkResult& out) : skip_dirs_(skip_dirs), out_(out) {}

  // Lists `dir`, which lies on `device`; `starts_file_system` when its parent is elsewhere.
  void walk(const fs::path& dir, uint64_t device, bool starts_file_system) {
    if (starts_file_system) out_.file_systems.push_back({dir, device});
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return error(dir);
    bool empty = true;
    for (const fs::directory_iterator end; it != end;) {
      empty = false;
      visit(it->path(), device);
      it.increment(ec);
      if (ec) return error(dir);
    }
    if (empty) out_.empty_dirs.push_back({dir, device});
  }

 private:
  void error(const fs::path& path) {
    out_.skips.push_back({path, FailReason::kInaccessible});
    out_.error_paths.push_back(path);
  }

  void visit(const fs::path& path, uint64_t parent_device) {
    if (path.filename().native().starts_with('.')) return;
    if (std::find(skip_dirs_.begin(), skip_dirs_.end(), path) != skip_dirs_.end()) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return error(path);
    if (S_ISDIR(st.st_mode)) return walk(path, st.st_dev, st.st_dev != parent_device);
    if (!S_ISREG(st.st_mode)) return;
    if (is_unsupported_extension(path)) {
      out_.skips.push_back({path, FailReason::kUnsupported});
      return;
    }
    const std::optional<FileKind> kind = kind_from_extension(path);
    if (!kind) return;
    // Rows hold paths as UTF-8 text: a row for any other path would name no file.
    if (path_utf8(path) != path.native()) {
      out_.skips.push_back({path, FailReason::kUnreadableName});
      return;
    }
    out_.entries.push_back(
        {path, static_cast<uint64_t>(st.st_size), modified_ms(st.st_mtim), *kind, {}});
  }

  std::span<const fs::path> skip_dirs_;
  WalkResult& out_;
};

// The pause gate at done count `done`.
void pause_point(SearchIndex& index, ProgressReporter& reporter, uint64_t done, uint64_t total) {
  if (!index.jobs().user_hold()) return;
  report_progress(reporter, IndexPhase::kPaused, done, total);
  const auto start = reporter.eta.now();
  index.jobs().wait_while_held();
  reporter.eta.add_paused(reporter.eta.now() - start);
  report_progress(reporter, IndexPhase::kIndexing, done, total);
}

IndexPhase finish(ProgressReporter& reporter, IndexPhase phase, uint64_t done, uint64_t total) {
  report_progress(reporter, phase, done, total);
  return phase;
}

void hash_par(std::span<ScanEntry> entries) { fingerprint::fill_hashes(entries); }

}  // namespace

std::vector<fs::path> nested_folders_next(std::span<const settings::LibraryFolder> folders,
                                          const settings::LibraryFolder& folder) {
  std::vector<fs::path> nested;
  for (const settings::LibraryFolder& other : folders) {
    if (other.id == folder.id || other.path == folder.path) continue;
    if (path_starts_with(other.path, folder.path)) nested.push_back(other.path);
  }
  return nested;
}

std::string folder_prefix(const fs::path& folder) {
  std::string text = path_utf8(folder);
  if (!text.ends_with('/')) text += '/';
  return text;
}

WalkResult walk_folder(const fs::path& folder, std::span<const fs::path> skip_dirs) {
  WalkResult out;
  struct stat st {};
  const uint64_t device = ::stat(folder.c_str(), &st) == 0 ? st.st_dev : 0;
  Walker(skip_dirs, out).walk(folder, device, /*starts_file_system=*/true);
  return out;
}

std::vector<std::string> rows_of_other_folders(const ExistingRows& rows,
                                               const std::unordered_set<std::string>& found,
                                               std::string_view folder_id) {
  std::vector<std::string> paths;
  for (const auto& [path, row] : rows) {
    if (row.folder_id != folder_id && found.contains(path)) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

Split split_changed(std::vector<ScanEntry> entries, const ExistingRows& rows,
                    std::string_view model, std::string_view detail) {
  Split split;
  for (ScanEntry& entry : entries) {
    auto it = rows.find(path_utf8(entry.path));
    bool changed = it == rows.end();
    if (!changed) {
      const db::ExistingRow& row = it->second;
      // Only a lock or the model can have gone away since; other failures wait for a change.
      const bool retry = row.failed && row.fail_reason &&
                         (*row.fail_reason == to_text(FailReason::kLocked) ||
                          *row.fail_reason == to_text(FailReason::kModel));
      changed = row.size != entry.size || row.modified != entry.modified || row.model != model ||
                row.detail != detail || retry || row.upright == db::UprightState::kAwaitingRedo;
    }
    (changed ? split.to_index : split.up_to_date).push_back(std::move(entry));
  }
  return split;
}

std::vector<ScanEntry> next_batch(std::span<const ScanEntry> to_index, size_t* next) {
  std::vector<ScanEntry> batch;
  size_t videos = 0;
  while (*next < to_index.size() && batch.size() < kBatchFiles && videos < kBatchVideos) {
    batch.push_back(to_index[(*next)++]);
    if (batch.back().kind == FileKind::kVideo) ++videos;
  }
  return batch;
}

namespace {

// One run of scan_folder: the folder's phases in order, over the state they hand on.
class FolderScanRun {
 public:
  FolderScanRun(IndexJob& job, const settings::LibraryFolder& folder)
      : job_(job),
        folder_(folder),
        index_(*job.index),
        reporter_{job.progress, folder.id, EtaState()},
        variant_(folder.model_variant.value_or(job.settings.model_variant)),
        detail_(folder.image_detail.value_or(job.settings.image_detail)),
        model_text_(settings::to_text(variant_)),
        detail_text_(settings::to_text(detail_)) {}

  Result<IndexPhase> run() {
    report_progress(reporter_, IndexPhase::kScanning, 0, 0);
    nested_ = nested_folders_next(job_.settings.folders, folder_);
    WalkResult walk = LM_TRY(list_folder());
    LM_TRY(load_rows());
    LM_TRY(keep_rows_of_unmounted(walk));
    LM_TRY(retire_vanished_and_adopt(walk));
    std::vector<ScanEntry> processable = LM_TRY(record_skipped(walk));
    if (!LM_TRY(check_upright(index_, processable, rows_))) {
      return finish(reporter_, IndexPhase::kCanceled, 0, 0);
    }
    Split split = split_changed(std::move(processable), rows_, model_text_, detail_text_);

    const std::vector<fs::path> needs_text = pictures_needing_text(split.up_to_date);
    if (!LM_TRY(fill_missing_fingerprints(split.up_to_date))) {
      return finish(reporter_, IndexPhase::kCanceled, 0, 0);
    }
    total_ = split.to_index.size() + needs_text.size();
    if (total_ == 0) return finish(reporter_, IndexPhase::kDone, 0, 0);

    if (!LM_TRY(index_changed(split.to_index))) {
      return finish(reporter_, IndexPhase::kCanceled, done_, total_);
    }
    LM_TRY(read_older_texts(needs_text));
    return finish(reporter_, index_.jobs().cancelled() ? IndexPhase::kCanceled : IndexPhase::kDone,
                  done_, total_);
  }

 private:
  // Checks the folder, walks it and checks it again: a folder that went away during the walk
  // would look empty, and every row would be retired.
  Result<WalkResult> list_folder() {
    for (const settings::LibraryFolder& f : job_.settings.folders) {
      if (is_dir(f.path)) online_.insert(f.id);
    }
    if (!is_dir(folder_.path)) return fail(AppError::Kind::kFolderUnavailable);
    {
      std::error_code ec;
      fs::directory_iterator probe(folder_.path, ec);
      if (ec) return fail(AppError::Kind::kFolderUnreadable);
    }
    std::vector<fs::path> skip_dirs = nested_;
    skip_dirs.push_back(index_.index_dir());
    WalkResult walk = walk_folder(folder_.path, skip_dirs);
    if (!is_dir(folder_.path)) return fail(AppError::Kind::kFolderUnavailable);
    return walk;
  }

  // The rows under the folder's path, leaving out those of nested library folders.
  Result<void> load_rows() {
    std::vector<db::ExistingRow> rows = LM_TRY(index_.on_library(
        [&](db::Database& db) { return db::existing_rows(db, folder_prefix(folder_.path)); }));
    for (db::ExistingRow& row : rows) {
      if (starts_with_any(row.path, nested_)) continue;
      std::string key = row.path;
      rows_.emplace(std::move(key), std::move(row));
    }
    return {};
  }

  // A folder where a file system began at the last scan, found empty on another one now, is
  // most likely the mount folder of a drive that is not connected: its rows are kept (the whole
  // scan stops when it is the library folder itself). Then records the file systems this walk
  // met, keeping the old records of the folders it could not see.
  Result<void> keep_rows_of_unmounted(WalkResult& walk) {
    const std::string root = path_utf8(folder_.path);
    const std::vector<db::FolderDevice> recorded = LM_TRY(
        index_.on_library([&](db::Database& db) { return db::folder_devices(db, folder_.id); }));
    for (const db::FolderDevice& record : recorded) {
      const fs::path dir(record.path);
      const bool moved_away =
          std::any_of(walk.empty_dirs.begin(), walk.empty_dirs.end(), [&](const WalkedDir& empty) {
            return path_utf8(empty.path) == record.path && empty.device != record.device;
          });
      if (!moved_away || !has_rows_under(dir)) continue;
      if (record.path == root) return fail(AppError::Kind::kFolderUnavailable);
      walk.error_paths.push_back(dir);
    }

    std::vector<db::FolderDevice> seen;
    for (const db::FolderDevice& record : recorded) {
      if (starts_with_any(record.path, walk.error_paths)) seen.push_back(record);
    }
    for (const WalkedDir& dir : walk.file_systems) {
      if (!starts_with_any(dir.path, walk.error_paths)) {
        seen.push_back({path_utf8(dir.path), dir.device});
      }
    }
    std::sort(seen.begin(), seen.end(),
              [](const db::FolderDevice& a, const db::FolderDevice& b) { return a.path < b.path; });
    if (seen == recorded) return {};
    return index_.on_library(
        [&](db::Database& db) { return db::replace_folder_devices(db, folder_.id, seen); });
  }

  bool has_rows_under(const fs::path& dir) const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [&](const auto& row) { return path_starts_with(row.first, dir); });
  }

  // Retires the rows of vanished files (not those below an entry the walk could not read),
  // purges old retired rows and takes over the rows another folder recorded for files found here.
  Result<void> retire_vanished_and_adopt(const WalkResult& walk) {
    std::unordered_set<std::string> found;
    for (const ScanEntry& entry : walk.entries) found.insert(path_utf8(entry.path));
    std::vector<std::string> vanished;
    for (const auto& [path, row] : rows_) {
      if (!found.contains(path) && !starts_with_any(path, walk.error_paths)) {
        vanished.push_back(path);
      }
    }
    if (!vanished.empty()) {
      std::sort(vanished.begin(), vanished.end());
      LM_TRY(index_.retire_file(vanished, index_.now_ms()));
    }
    LM_TRY(index_.purge_retired());
    const std::vector<std::string> adopted = rows_of_other_folders(rows_, found, folder_.id);
    if (!adopted.empty()) {
      LM_TRY(index_.on_library(
          [&](db::Database& db) { return db::move_paths_to_folder(db, adopted, folder_.id); }));
    }
    return {};
  }

  // Records this scan's skipped files (those of the walk, and documents and videos while their
  // engine is missing); returns the entries that can be processed now.
  Result<std::vector<ScanEntry>> record_skipped(WalkResult& walk) {
    std::vector<ScanEntry> processable;
    for (ScanEntry& entry : walk.entries) {
      if (entry.kind == FileKind::kDocument && !job_.engines.pdf_ready) {
        walk.skips.push_back({entry.path, FailReason::kNeedsPdfSupport});
      } else if (entry.kind == FileKind::kVideo && !job_.engines.video_ready) {
        walk.skips.push_back({entry.path, FailReason::kNeedsVideoSupport});
      } else {
        processable.push_back(std::move(entry));
      }
    }
    std::vector<db::SkippedRow> skipped;
    for (const SkipEntry& skip : walk.skips) {
      skipped.push_back({path_utf8(skip.path), path_utf8(skip.path.filename()),
                         std::string(to_text(skip.reason))});
    }
    const int64_t now = index_.now_ms();
    LM_TRY(index_.on_library(
        [&](db::Database& db) { return db::replace_skipped_rows(db, folder_.id, skipped, now); }));
    return processable;
  }

  // Up-to-date pictures whose text was never read, while reading text is on.
  std::vector<fs::path> pictures_needing_text(std::span<const ScanEntry> up_to_date) const {
    std::vector<fs::path> needs_text;
    if (!job_.settings.read_text_in_images) return needs_text;
    for (const ScanEntry& entry : up_to_date) {
      const db::ExistingRow& row = rows_.at(path_utf8(entry.path));
      if (entry.kind == FileKind::kImage && !row.text_read && !row.failed) {
        needs_text.push_back(entry.path);
      }
    }
    return needs_text;
  }

  // The catch-up pass over up-to-date rows that never got a fingerprint. Returns false when
  // cancelled.
  Result<bool> fill_missing_fingerprints(std::span<const ScanEntry> up_to_date) {
    std::vector<ScanEntry> missing_hash;
    for (const ScanEntry& entry : up_to_date) {
      const db::ExistingRow& row = rows_.at(path_utf8(entry.path));
      if (!row.hash && !row.failed) missing_hash.push_back({entry.path, 0, 0, entry.kind, {}});
    }
    for (size_t begin = 0; begin < missing_hash.size(); begin += kHashChunk) {
      if (index_.jobs().cancelled()) return false;
      std::span<ScanEntry> chunk =
          std::span(missing_hash).subspan(begin, std::min(kHashChunk, missing_hash.size() - begin));
      hash_par(chunk);
      std::vector<std::pair<std::string, std::string>> hashes;
      for (const ScanEntry& entry : chunk) {
        if (entry.fingerprint) hashes.emplace_back(path_utf8(entry.path), *entry.fingerprint);
      }
      if (!hashes.empty()) {
        LM_TRY(index_.on_library([&](db::Database& db) { return db::store_hashes(db, hashes); }));
      }
    }
    return true;
  }

  // Indexes the new and changed files in batches: reused by fingerprint where possible, else
  // extracted and stored. Extraction runs ahead of storing, in a window of files. Returns false
  // when cancelled.
  Result<bool> index_changed(std::span<const ScanEntry> to_index) {
    double remaining = 0;
    for (const ScanEntry& entry : to_index) remaining += weight_of(entry.kind);
    reporter_.eta.start(remaining);
    report_progress(reporter_, IndexPhase::kIndexing, 0, total_);

    ExtractAhead ahead(to_index, window_limits(), ahead_stages());
    Result<bool> finished = index_in_batches(ahead, to_index);
    if (job_.extract_window_peak) job_.extract_window_peak(ahead.high_water());
    return finished;
  }

  // Batches in order; each batch's extracted files are stored as their extraction ends. A video
  // still being extracted when the rest of its batch is stored stays pending while the next
  // batches go ahead, so that an ffmpeg gone quiet holds up nothing but its own video.
  Result<bool> index_in_batches(ExtractAhead& ahead, std::span<const ScanEntry> to_index) {
    size_t next = 0;
    while (next < to_index.size()) {
      pause_point(index_, reporter_, done_, total_);
      if (index_.jobs().cancelled()) return false;
      const size_t begin = next;
      (void)next_batch(to_index, &next);
      std::vector<size_t> to_extract;
      if (!LM_TRY(reuse_by_fingerprint(ahead, begin, next, to_extract))) return false;
      if (to_extract.empty()) continue;
      LM_TRY(want_extraction(ahead, to_extract));
      if (LM_TRY(store_pending(ahead, /*pass_videos=*/true)) == Step::kCanceled) return false;
    }
    return LM_TRY(store_pending(ahead, /*pass_videos=*/false)) != Step::kCanceled;
  }

  // The window holds enough files to keep every thread of the pool busy while one is stored, and
  // always a whole batch.
  static ExtractAhead::Limits window_limits() {
    const auto threads = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    return {std::max(kBatchFiles, 2 * threads), kBatchVideos};
  }

  // Ahead of the batches: the fingerprint, then extraction unless earlier work looks reusable
  // (the batch's own reuse step decides; a guess that proves wrong only costs its work).
  ExtractAhead::Stages ahead_stages() {
    ExtractContext context;
    context.image_token_budget = embed::image_prep::token_budget(detail_);
    context.read_text = job_.settings.read_text_in_images;
    context.cancel = &index_.jobs().cancel_flag();
    context.engines = job_.engines;
    ExtractAhead::Stages stages;
    stages.plan = [this](ScanEntry& entry) {
      hash_par(std::span(&entry, 1));
      Result<bool> reusable = index_.reuse_possible(reuse_request(entry));
      return reusable && !*reusable;
    };
    stages.extract = [this, context](const ScanEntry& entry) {
      // The thumbnail goes where no other row's thumbnail is replaced. Should the library fail to
      // say, the natural name is used: storing this file then fails on the same library anyway.
      Result<fs::path> thumb = own_thumb_path(index_, entry.path);
      return extract_file(entry, context,
                          thumb ? *thumb : thumb_path(index_.thumbs_dir(), entry.path));
    };
    stages.hold = [this] { return index_.jobs().user_hold() || index_.jobs().cancelled(); };
    return stages;
  }

  SearchIndex::ReuseRequest reuse_request(const ScanEntry& entry) const {
    auto own = rows_.find(path_utf8(entry.path));
    SearchIndex::ReuseRequest request;
    request.model = model_text_;
    request.detail = detail_text_;
    request.folder_id = folder_.id;
    request.online_folders = &online_;
    request.path = entry.path;
    request.fingerprint = entry.fingerprint;
    request.size = entry.size;
    request.modified = entry.modified;
    request.kind = std::string(to_text(entry.kind));
    request.existing = own == rows_.end() ? nullptr : &own->second;
    return request;
  }

  // Gives each entry of the batch [begin, end) the work of an earlier row with its fingerprint;
  // puts the positions of the entries that must be extracted in `to_extract`. Returns false when
  // cancelled.
  Result<bool> reuse_by_fingerprint(ExtractAhead& ahead, size_t begin, size_t end,
                                    std::vector<size_t>& to_extract) {
    for (size_t i = begin; i < end; ++i) {
      // The window's video places bound the memory of decoded frames: a video finding them taken
      // by pending videos waits for one of them.
      while (ahead.video_outside(i) && !pending_.empty()) {
        if (LM_TRY(store_next(ahead, /*pass_videos=*/false)) == Step::kCanceled) return false;
      }
      const ScanEntry entry = ahead.planned(i);
      // A pending file whose content this one shares, now or in its former row, would have been
      // stored before this reuse step in scan order: it is stored first, so that the step finds
      // what it found then.
      while (shares_content_with_pending(entry)) {
        if (LM_TRY(store_next(ahead, /*pass_videos=*/false)) == Step::kCanceled) return false;
      }
      if (LM_TRY(index_.reuse_by_hash(reuse_request(entry)))) {
        ahead.release(i);
        reporter_.eta.file_reused(weight_of(entry.kind));
        report_progress(reporter_, IndexPhase::kIndexing, ++done_, total_);
      } else {
        to_extract.push_back(i);
      }
    }
    return true;
  }

  bool shares_content_with_pending(const ScanEntry& entry) const {
    return entry.fingerprint &&
           std::any_of(pending_.begin(), pending_.end(), [&](const PendingFile& file) {
             return file.fingerprint == entry.fingerprint || file.former_hash == entry.fingerprint;
           });
  }

  // Asks for the extraction of `to_extract`, the model loaded ahead of the folder's first.
  Result<void> want_extraction(ExtractAhead& ahead, std::span<const size_t> to_extract) {
    if (!model_ready_) {
      LM_TRY(job_.runtime->ensure_ready(model_context_));
      model_ready_ = true;
      ahead.allow_extraction();
    }
    for (size_t i : to_extract) {
      const ScanEntry entry = ahead.planned(i);
      auto row = rows_.find(path_utf8(entry.path));
      pending_.push_back(
          {i, entry.fingerprint, row == rows_.end() ? std::nullopt : row->second.hash});
      ahead.want(i);
    }
    return {};
  }

  enum class Step : uint8_t { kStored, kNothing, kCanceled };

  // Stores pending files until none is left, or with `pass_videos` until only videos are still
  // being extracted. Returns kCanceled when cancelled, else kNothing.
  Result<Step> store_pending(ExtractAhead& ahead, bool pass_videos) {
    Step step = Step::kStored;
    while (step == Step::kStored) step = LM_TRY(store_next(ahead, pass_videos));
    return step;
  }

  // Stores the pending file whose extraction ends first (in scan order among those done), as
  // ExtractAhead::next_to_take finds it.
  Result<Step> store_next(ExtractAhead& ahead, bool pass_videos) {
    pause_point(index_, reporter_, done_, total_);
    if (index_.jobs().cancelled()) return Step::kCanceled;
    std::vector<size_t> wanted;
    for (const PendingFile& file : pending_) wanted.push_back(file.position);
    const std::optional<size_t> next = ahead.next_to_take(wanted, pass_videos);
    if (!next) return Step::kNothing;
    std::erase_if(pending_, [&](const PendingFile& file) { return file.position == *next; });
    ExtractedFile file = ahead.take(*next);
    const double weight = weight_of(file.kind);
    const StoreOutcome outcome =
        LM_TRY(store_file(*job_.runtime, model_context_, index_, folder_.id, std::move(file)));
    if (outcome == StoreOutcome::kStored) ++job_.added;
    if (outcome == StoreOutcome::kStoredFailed) ++job_.failed;
    reporter_.eta.file_stored(weight);
    report_progress(reporter_, IndexPhase::kIndexing, ++done_, total_);
    return Step::kStored;
  }

  // The catch-up pass that reads the text of older pictures; stops early when cancelled.
  Result<void> read_older_texts(const std::vector<fs::path>& needs_text) {
    const ocr::DecodeFn decode = [](const fs::path& path) -> Result<imaging::Image> {
      return LM_TRY(imaging::decode_file(path)).image;
    };
    for (size_t begin = 0; begin < needs_text.size(); begin += kTextChunk) {
      pause_point(index_, reporter_, done_, total_);
      if (index_.jobs().cancelled()) break;
      const std::vector<fs::path> chunk(
          needs_text.begin() + static_cast<ptrdiff_t>(begin),
          needs_text.begin() +
              static_cast<ptrdiff_t>(std::min(needs_text.size(), begin + kTextChunk)));
      for (const ocr::TextReading& reading : ocr::read_texts_par(chunk, decode)) {
        LM_TRY(index_.on_library([&](db::Database& db) {
          return db::store_read_text(db, reading.path, reading.text, reading.ran);
        }));
        report_progress(reporter_, IndexPhase::kIndexing, ++done_, total_);
      }
    }
    return {};
  }

  IndexJob& job_;
  const settings::LibraryFolder& folder_;
  SearchIndex& index_;
  ProgressReporter reporter_;
  const settings::ModelVariant variant_;
  const settings::ImageDetail detail_;
  const std::string model_text_;
  const std::string detail_text_;
  const runtime::FolderModelContext model_context_{job_.data_root, variant_, detail_};
  bool model_ready_ = false;

  // A file asked to be extracted and not yet stored, with what the reuse step of a later file
  // could find of it.
  struct PendingFile {
    size_t position = 0;  // in to_index
    std::optional<std::string> fingerprint;
    std::optional<std::string> former_hash;  // of its row before this scan
  };
  std::vector<PendingFile> pending_;  // in scan order

  std::vector<fs::path> nested_;
  std::unordered_set<std::string> online_;  // ids of the library folders reachable now
  ExistingRows rows_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
};

}  // namespace

Result<IndexPhase> scan_folder(IndexJob& job, const settings::LibraryFolder& folder) {
  return FolderScanRun(job, folder).run();
}

}  // namespace lumetra::index::scan
