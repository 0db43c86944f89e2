#include "indexing/scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

#include <tbb/parallel_for.h>

#include "base/file_util.h"
#include "base/utf8.h"
#include "embed/image_prep.h"
#include "imaging/decode.h"
#include "extract/fingerprint.h"
#include "ocr/read_texts.h"
#include "pdf/engine.h"
#include "runtime/model_runtime.h"
#include "video/ffmpeg.h"

namespace lumetra::index::scan {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBatchFiles = 8;
constexpr size_t kBatchVideos = 2;
constexpr size_t kHashChunk = 64;
constexpr size_t kTextChunk = 8;

constexpr std::array<std::string_view, 30> kUnsupportedExtensions = {
    "heic", "heif", "avif", "jxl", "dng",  "cr2", "cr3",  "nef",  "arw",  "orf",
    "rw2",  "raf",  "psd",  "svg", "docx", "doc", "pptx", "ppt",  "xlsx", "xls",
    "odt",  "rtf",  "txt",  "md",  "mp3",  "wav", "m4a",  "flac", "aac",  "ogg"};

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// The lower-cased text after the last dot of the file name; none for a name whose only dot is
// its first character, and for "..".
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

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

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

class Walker {
 public:
  Walker(std::span<const fs::path> skip_dirs, WalkResult& out) : skip_dirs_(skip_dirs), out_(out) {}

  void walk(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return error(dir);
    for (const fs::directory_iterator end; it != end;) {
      visit(it->path());
      it.increment(ec);
      if (ec) return error(dir);
    }
  }

 private:
  void error(const fs::path& path) {
    out_.skips.push_back({path, FailReason::kInaccessible});
    out_.error_paths.push_back(path);
  }

  void visit(const fs::path& path) {
    if (path.filename().native().starts_with('.')) return;
    if (std::find(skip_dirs_.begin(), skip_dirs_.end(), path) != skip_dirs_.end()) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return error(path);
    if (S_ISDIR(st.st_mode)) return walk(path);
    if (!S_ISREG(st.st_mode)) return;
    if (is_unsupported_extension(path)) {
      out_.skips.push_back({path, FailReason::kUnsupported});
      return;
    }
    const std::optional<FileKind> kind = kind_from_extension(path);
    if (!kind) return;
    const int64_t modified = int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    if (st.st_mtim.tv_sec < 0) return;
    out_.entries.push_back({path, static_cast<uint64_t>(st.st_size), modified, *kind, {}});
  }

  std::span<const fs::path> skip_dirs_;
  WalkResult& out_;
};

// The pause gate at done count `done`.
void pause_point(SearchIndex& index, ProgressReporter& reporter, uint64_t done, uint64_t total) {
  if (!index.user_hold()) return;
  report_progress(reporter, IndexPhase::kPaused, done, total);
  const auto start = reporter.eta.now();
  index.wait_while_held();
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

bool is_unsupported_extension(const fs::path& path) {
  const std::optional<std::string> ext = extension_of(path);
  return ext && contains(kUnsupportedExtensions, *ext);
}

std::string folder_prefix(const fs::path& folder) {
  std::string text = path_text(folder);
  if (!text.ends_with('/')) text += '/';
  return text;
}

WalkResult walk_folder(const fs::path& folder, std::span<const fs::path> skip_dirs) {
  WalkResult out;
  Walker(skip_dirs, out).walk(folder);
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
    auto it = rows.find(path_text(entry.path));
    bool changed = it == rows.end();
    if (!changed) {
      const db::ExistingRow& row = it->second;
      // Only a lock or the model can have gone away since; other failures wait for a change.
      const bool retry = row.failed && row.fail_reason &&
                         (*row.fail_reason == to_text(FailReason::kLocked) ||
                          *row.fail_reason == to_text(FailReason::kModel));
      changed = row.size != entry.size || row.modified != entry.modified || row.model != model ||
                row.detail != detail || retry;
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

std::vector<ExtractedFile> extract_batch_par(std::span<const ScanEntry> batch,
                                             const ExtractContext& context) {
  std::vector<ExtractedFile> out(batch.size());
  tbb::parallel_for(size_t{0}, batch.size(),
                    [&](size_t i) { out[i] = extract_file(batch[i], context); });
  return out;
}

Result<IndexPhase> scan_folder(IndexJob& job, const settings::LibraryFolder& folder) {
  SearchIndex& index = *job.index;
  ProgressReporter reporter{job.progress, folder.id, EtaState()};
  report_progress(reporter, IndexPhase::kScanning, 0, 0);

  const std::vector<fs::path> nested = nested_folders_next(job.settings.folders, folder);
  std::unordered_set<std::string> online;
  for (const settings::LibraryFolder& f : job.settings.folders) {
    if (is_dir(f.path)) online.insert(f.id);
  }

  if (!is_dir(folder.path)) return fail(AppError::Kind::kFolderUnavailable);
  {
    std::error_code ec;
    fs::directory_iterator probe(folder.path, ec);
    if (ec) return fail(AppError::Kind::kFolderUnreadable);
  }
  std::vector<fs::path> skip_dirs = nested;
  skip_dirs.push_back(index.index_dir());

  WalkResult walk = walk_folder(folder.path, skip_dirs);
  if (!is_dir(folder.path)) return fail(AppError::Kind::kFolderUnavailable);

  // Existing rows, vanished files, old retired rows, rows of other folders.
  ExistingRows rows;
  for (db::ExistingRow& row : LM_TRY(index.existing_rows(folder_prefix(folder.path)))) {
    if (starts_with_any(row.path, nested)) continue;
    std::string key = row.path;
    rows.emplace(std::move(key), std::move(row));
  }
  std::unordered_set<std::string> found;
  for (const ScanEntry& entry : walk.entries) found.insert(path_text(entry.path));
  std::vector<std::string> vanished;
  for (const auto& [path, row] : rows) {
    if (!found.contains(path) && !starts_with_any(path, walk.error_paths)) vanished.push_back(path);
  }
  if (!vanished.empty()) {
    std::sort(vanished.begin(), vanished.end());
    LM_TRY(index.retire_file(vanished, index.now_ms()));
  }
  LM_TRY(index.purge_retired());
  const std::vector<std::string> adopted = rows_of_other_folders(rows, found, folder.id);
  if (!adopted.empty()) LM_TRY(index.move_files_to_folder(adopted, folder.id));

  // What can be processed now, and the skipped rows of this scan.
  const bool pdf_ready = pdf::engine_loaded();
  const bool video_ready = video::ffmpeg_ready();
  std::vector<ScanEntry> processable;
  for (ScanEntry& entry : walk.entries) {
    if (entry.kind == FileKind::kDocument && !pdf_ready) {
      walk.skips.push_back({entry.path, FailReason::kNeedsPdfSupport});
    } else if (entry.kind == FileKind::kVideo && !video_ready) {
      walk.skips.push_back({entry.path, FailReason::kNeedsVideoSupport});
    } else {
      processable.push_back(std::move(entry));
    }
  }
  std::vector<db::SkippedRow> skipped;
  for (const SkipEntry& skip : walk.skips) {
    skipped.push_back(
        {path_text(skip.path), path_text(skip.path.filename()), std::string(to_text(skip.reason))});
  }
  LM_TRY(index.replace_skipped(folder.id, skipped));

  const settings::ModelVariant variant = folder.model_variant.value_or(job.settings.model_variant);
  const settings::ImageDetail detail = folder.image_detail.value_or(job.settings.image_detail);
  const std::string model_text(settings::to_text(variant));
  const std::string detail_text(settings::to_text(detail));
  Split split = split_changed(std::move(processable), rows, model_text, detail_text);

  // Fingerprints of up-to-date rows that never got one.
  std::vector<ScanEntry> missing_hash;
  std::vector<fs::path> needs_text;
  for (const ScanEntry& entry : split.up_to_date) {
    const db::ExistingRow& row = rows.at(path_text(entry.path));
    if (!row.hash && !row.failed) missing_hash.push_back({entry.path, 0, 0, entry.kind, {}});
    if (job.settings.read_text_in_images && entry.kind == FileKind::kImage && !row.text_read &&
        !row.failed) {
      needs_text.push_back(entry.path);
    }
  }
  for (size_t begin = 0; begin < missing_hash.size(); begin += kHashChunk) {
    if (index.cancelled()) return finish(reporter, IndexPhase::kCanceled, 0, 0);
    std::span<ScanEntry> chunk =
        std::span(missing_hash).subspan(begin, std::min(kHashChunk, missing_hash.size() - begin));
    hash_par(chunk);
    std::vector<std::pair<std::string, std::string>> hashes;
    for (const ScanEntry& entry : chunk) {
      if (entry.fingerprint) hashes.emplace_back(path_text(entry.path), *entry.fingerprint);
    }
    if (!hashes.empty()) LM_TRY(index.store_hashes(hashes));
  }

  const uint64_t total = split.to_index.size() + needs_text.size();
  if (total == 0) return finish(reporter, IndexPhase::kDone, 0, 0);

  double remaining = 0;
  for (const ScanEntry& entry : split.to_index) remaining += weight_of(entry.kind);
  reporter.eta.start(remaining);
  report_progress(reporter, IndexPhase::kIndexing, 0, total);
  uint64_t done = 0;

  runtime::FolderModelContext context{job.data_root, variant, detail, false};
  bool model_ready = false;
  ExtractContext extract_context;
  extract_context.image_token_budget = embed::image_prep::token_budget(detail);
  extract_context.read_text = job.settings.read_text_in_images;
  extract_context.cancel = &index.cancel_flag();

  size_t next = 0;
  while (next < split.to_index.size()) {
    pause_point(index, reporter, done, total);
    if (index.cancelled()) return finish(reporter, IndexPhase::kCanceled, done, total);
    std::vector<ScanEntry> batch = next_batch(split.to_index, &next);
    hash_par(batch);

    std::vector<ScanEntry> to_extract;
    for (ScanEntry& entry : batch) {
      const std::string path = path_text(entry.path);
      auto own = rows.find(path);
      SearchIndex::ReuseRequest request;
      request.model = model_text;
      request.detail = detail_text;
      request.folder_id = folder.id;
      request.online_folders = &online;
      request.path = entry.path;
      request.fingerprint = entry.fingerprint;
      request.size = entry.size;
      request.modified = entry.modified;
      request.kind = std::string(to_text(entry.kind));
      request.existing = own == rows.end() ? nullptr : &own->second;
      if (LM_TRY(index.reuse_by_hash(request))) {
        reporter.eta.file_reused(weight_of(entry.kind));
        report_progress(reporter, IndexPhase::kIndexing, ++done, total);
      } else {
        to_extract.push_back(std::move(entry));
      }
    }
    if (to_extract.empty()) continue;
    if (!model_ready) {
      LM_TRY(job.runtime->ensure_ready(context));
      model_ready = true;
    }
    extract_context.thumbs_dir = index.thumbs_dir();
    std::vector<ExtractedFile> extracted = extract_batch_par(to_extract, extract_context);
    for (ExtractedFile& file : extracted) {
      pause_point(index, reporter, done, total);
      if (index.cancelled()) return finish(reporter, IndexPhase::kCanceled, done, total);
      const double weight = weight_of(file.kind);
      const StoreOutcome outcome =
          LM_TRY(index.store_indexed_file(*job.runtime, context, folder.id, std::move(file)));
      if (outcome == StoreOutcome::kStored) ++job.added;
      if (outcome == StoreOutcome::kStoredFailed) ++job.failed;
      reporter.eta.file_stored(weight);
      report_progress(reporter, IndexPhase::kIndexing, ++done, total);
    }
  }

  const ocr::DecodeFn decode = [](const fs::path& path) -> Result<imaging::Image> {
    return LM_TRY(imaging::decode_file(path)).image;
  };
  for (size_t begin = 0; begin < needs_text.size(); begin += kTextChunk) {
    pause_point(index, reporter, done, total);
    if (index.cancelled()) break;
    const std::vector<fs::path> chunk(
        needs_text.begin() + static_cast<ptrdiff_t>(begin),
        needs_text.begin() +
            static_cast<ptrdiff_t>(std::min(needs_text.size(), begin + kTextChunk)));
    for (const ocr::TextReading& reading : ocr::read_texts_par(chunk, decode)) {
      LM_TRY(index.store_read_text(reading.path, reading.text, reading.ran));
      report_progress(reporter, IndexPhase::kIndexing, ++done, total);
    }
  }
  return finish(reporter, index.cancelled() ? IndexPhase::kCanceled : IndexPhase::kDone, done,
                total);
}

}  // namespace lumetra::index::scan
