#include "backup/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>
#include <system_error>

#include "backup/archive.h"
#include "backup/manifest.h"
#include "base/clock.h"
#include "base/file_util.h"
#include "base/utf8.h"
#include "library/db_library.h"
#include "library/db_recovery.h"
#include "library/db_schema.h"
#include "settings/data_layout.h"

namespace lumetra::backup {
namespace {

namespace fs = std::filesystem;

// The archive is written under its destination's name followed by this until it is complete.
constexpr std::string_view kPartialSuffix = ".partial";

// What every file entry of one backup shares: the cancel flag, the progress and its counts.
struct CopyContext {
  const BackupState& state;
  BackupProgressReporter& progress;
  uint64_t done = 0;
  uint64_t total = 0;
};

// A file copied into the archive while it is committed: opened when its turn comes, read in the
// pieces the archive's one buffer takes, the cancel flag looked at before each piece.
class FileEntry : public EntryData {
 public:
  FileEntry(fs::path path, uint64_t size, CopyContext& context)
      : path_(std::move(path)), size_(size), context_(context) {}

  uint64_t size() const override { return size_; }

  Result<void> open() override {
    RegularFile file = LM_TRY(open_regular_file(path_));
    fd_ = std::move(file.fd);
    return {};
  }

  Result<size_t> read(std::span<uint8_t> buffer) override {
    if (context_.state.cancel_requested()) return fail(AppError(AppError::Kind::kCanceled));
    ssize_t n;
    do {
      n = ::read(fd_.get(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(map_read_error(errno));
    context_.done += static_cast<uint64_t>(n);
    context_.progress.report(context_.done, context_.total);
    return static_cast<size_t>(n);
  }

  void close() override { fd_.reset(); }

 private:
  fs::path path_;
  uint64_t size_;
  CopyContext& context_;
  UniqueFd fd_;
};

uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

Result<void> check_space(const AvailableBytes& available, const fs::path& folder, uint64_t need) {
  std::optional<uint64_t> free = available(folder);
  if (free && need > *free) return fail(AppError::insufficient_space(format_size(need - *free)));
  return {};
}

// Removes the temporary files of a backup on every way out; the archive's only on failure, and
// the note naming it last, once the archive is gone or has its final name.
struct Cleanup {
  fs::path copy;
  fs::path pictures;
  fs::path partial;
  fs::path note;
  bool succeeded = false;
  ~Cleanup() {
    std::error_code ignored;
    fs::remove(copy, ignored);
    fs::remove_all(pictures, ignored);
    if (!succeeded) fs::remove(partial, ignored);
    fs::remove(note, ignored);
  }
};

// The file a listed picture is copied from. The archive reads its entries only when it is
// committed, after the database copy; a picture deleted meanwhile (its file moved to the Trash,
// a thumbnail replaced) would fail the whole backup. So each picture is hard-linked into the
// backup's own folder as it is added, and the link, which the deletion leaves, is read instead:
// the archive then holds the pictures as they were listed, beside the database copied before.
// No file when the picture is already gone; the picture itself when the data folder's file
// system makes no links, so that the backup still runs (and fails if it loses one).
std::optional<fs::path> pinned_copy(const fs::path& picture, const fs::path& pictures,
                                    size_t number) {
  fs::path link = pictures / std::to_string(number);
  if (::link(picture.c_str(), link.c_str()) == 0) return link;
  if (errno == ENOENT) return std::nullopt;
  return picture;
}

Result<void> vacuum_into(index::SearchIndex& index, const fs::path& live, const fs::path& copy) {
  Result<void> done = index::db::vacuum_into(live, copy);
  if (!done) index.apply_damage_rule(done.error());
  return done;
}

Result<uint64_t> count_in_copy(const fs::path& copy) {
  index::db::Database conn = LM_TRY(index::db::Database::open_read_only(copy.string()));
  return index::count_indexed_files(conn);
}

std::string entry_name(const char* folder, const fs::path& file) {
  return std::string(folder) + "/" + path_utf8(file.filename());
}

// Where the note is written before it is renamed into place.
fs::path unfinished_note(const fs::path& note) { return fs::path(note.string() + ".tmp"); }

// The partial archive an opened note names: the note's bytes when they are one absolute path
// (no NUL, no line break, shorter than the system takes a path) whose file name ends in
// kPartialSuffix, else nothing. A note of more bytes than that is not read.
std::optional<fs::path> noted_partial(const RegularFile& note) {
  if (note.size == 0 || note.size >= PATH_MAX) return std::nullopt;
  std::string named(static_cast<size_t>(note.size), '\0');
  if (!read_exactly_at(note.fd.get(), named.data(), named.size(), 0)) return std::nullopt;
  if (named.find_first_of(std::string_view("\0\n", 2)) != std::string::npos) return std::nullopt;
  fs::path partial(std::move(named));
  const std::string name = partial.filename().string();
  if (!partial.is_absolute() || name.size() <= kPartialSuffix.size() ||
      !name.ends_with(kPartialSuffix)) {
    return std::nullopt;
  }
  return partial;
}

}  // namespace

std::vector<std::pair<fs::path, uint64_t>> list_files(const fs::path& folder) {
  std::vector<std::pair<fs::path, uint64_t>> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    const uintmax_t size = it->file_size(entry_ec);
    if (entry_ec) continue;
    files.emplace_back(it->path(), static_cast<uint64_t>(size));
  }
  return files;
}

Result<void> write_archive(const BackupRequest& request) {
  index::SearchIndex& index = request.index;
  const fs::path partial = fs::path(request.destination.string() + std::string(kPartialSuffix));
  const fs::path live_dir = index.index_dir();
  const fs::path live = live_dir / index::db::kDatabaseFile;
  const fs::path copy = live_dir.parent_path() / index::kBackupCopyName;

  const uint64_t estimate = size_or_zero(live) + size_or_zero(fs::path(live.string() + "-wal"));
  LM_TRY(check_space(request.available, copy.parent_path(), estimate));
  if (index.problem() != index::IndexProblem::kNone) {
    return fail(AppError(AppError::Kind::kLibraryUnavailable));
  }
  const fs::path pictures = live_dir.parent_path() / index::kBackupPicturesDirName;
  const fs::path note = live_dir.parent_path() / kBackupNoteName;
  Cleanup cleanup{copy, pictures, partial, note};
  std::error_code ec;
  fs::remove(copy, ec);
  if (ec) return fail(AppError::io(ec));
  fs::remove_all(pictures, ec);
  if (ec) return fail(AppError::io(ec));
  if (::mkdir(pictures.c_str(), 0700) != 0) return fail(errno_error());
  LM_TRY(vacuum_into(index, live, copy));

  const fs::path thumbs = index.thumbs_dir();
  const auto thumb_files = list_files(thumbs);
  const auto face_files = list_files(thumbs / data_layout::kFaceCropsDir);
  const uintmax_t copy_size = fs::file_size(copy, ec);
  if (ec) return fail(AppError::io(ec));
  uint64_t total = static_cast<uint64_t>(copy_size);
  for (const auto& [path, size] : thumb_files) total += size;
  for (const auto& [path, size] : face_files) total += size;
  if (request.destination.has_parent_path()) {
    LM_TRY(check_space(request.available, partial.parent_path(), total));
  }

  Manifest manifest;
  manifest.schema = index::db::kSchemaVersion;
  manifest.created_at = unix_ms();
  manifest.files = LM_TRY(count_in_copy(copy));
  manifest.folders = request.folders;

  // Noted before the partial archive exists, so a kill at any later point leaves it findable.
  LM_TRY(write_file_atomically(note, unfinished_note(note), partial.native()));
  ArchiveWriter writer = LM_TRY(ArchiveWriter::create(partial));
  std::string manifest_json = LM_TRY(manifest.to_pretty_json());
  LM_TRY(writer.add(kManifestEntry, memory_entry(std::move(manifest_json))));
  BackupProgressReporter progress(request.events, Stage::kBackup, request.now);
  progress.report(0, total);
  CopyContext context{request.state, progress, 0, total};
  LM_TRY(writer.add(kDatabaseEntry,
                    std::make_unique<FileEntry>(copy, static_cast<uint64_t>(copy_size), context)));
  const std::string faces_prefix =
      std::string(data_layout::kThumbsDir) + "/" + data_layout::kFaceCropsDir;
  size_t pinned = 0;
  for (const auto* list : {&thumb_files, &face_files}) {
    const std::string folder = list == &thumb_files ? data_layout::kThumbsDir : faces_prefix;
    for (const auto& [path, listed] : *list) {
      if (!path.has_filename()) continue;
      // A file gone since the listing is left out; its size stays in the total.
      const std::optional<fs::path> source = pinned_copy(path, pictures, pinned++);
      if (!source) continue;
      // Its size now, not the listed one: a thumbnail may have been replaced since. It is opened
      // when its turn comes, as a regular file again.
      struct stat st {};
      if (::stat(source->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      LM_TRY(writer.add(
          entry_name(folder.c_str(), path),
          std::make_unique<FileEntry>(*source, static_cast<uint64_t>(st.st_size), context)));
    }
  }
  LM_TRY(writer.commit());
  progress.report(total, total);

  fs::rename(partial, request.destination, ec);
  if (ec) return fail(AppError::io(ec));
  cleanup.succeeded = true;
  // The archive's bytes were flushed by the commit; its name is on disk once its folder is.
  flush_folder(request.destination.parent_path());
  return {};
}

void remove_interrupted_backup(const fs::path& library_dir) {
  const fs::path note = library_dir / kBackupNoteName;
  std::error_code ec;
  // A note still under its temporary name was never in place, so its archive was never begun.
  fs::remove(unfinished_note(note), ec);
  Result<RegularFile> file = open_regular_file(note);
  if (!file) return;
  if (std::optional<fs::path> partial = noted_partial(*file)) {
    struct stat folder {};
    if (::stat(partial->parent_path().c_str(), &folder) != 0 && errno == ENOENT) return;
    struct stat st {};
    if (::lstat(partial->c_str(), &st) == 0 && S_ISREG(st.st_mode)) fs::remove(*partial, ec);
  }
  fs::remove(note, ec);
}

settings::Json BackupInfo::to_json() const {
  settings::Json j = settings::Json::object();
  j["createdAt"] = created_at;
  j["files"] = files;
  j["folders"] = folders;
  j["bytes"] = bytes;
  return j;
}

Result<BackupInfo> inspect_archive(const fs::path& path) {
  ArchiveReader archive = LM_TRY(ArchiveReader::open(path));
  Manifest manifest = LM_TRY(read_manifest(archive));
  BackupInfo info;
  info.created_at = manifest.created_at;
  info.files = manifest.files;
  for (const settings::LibraryFolder& folder : manifest.folders) {
    info.folders.push_back(path_utf8(folder.path));
  }
  std::error_code ec;
  const uintmax_t bytes = fs::file_size(path, ec);
  if (ec) return fail(AppError::io(ec));
  info.bytes = static_cast<uint64_t>(bytes);
  return info;
}

}  // namespace lumetra::backup
