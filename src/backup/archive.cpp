/*
 * Writes backup archives as uncompressed zip files through libzip, and reads them back with strict
 * checks. On the writing side, adding an entry only registers a source, and the commit makes
 * libzip pull each source through one shared buffer and push the result through a second buffer
 * into the new file. On the reading side, opening checks the file type, lets libzip check the
 * structure, then walks the central directory again to get the names byte for byte. Entries are
 * then opened by index and read until a read returns 0.
 */
#include "backup/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/c_handle.h"
#include "base/file_util.h"
#include "base/utf8.h"

namespace lumetra::backup {
namespace {

namespace fs = std::filesystem;

using Zip = CHandle<zip_t, &zip_discard>;
using ZipFile = CHandle<zip_file_t, &zip_fclose>;

// 1980-01-01 00:00:00 in the DOS fields: time 0, date (0 << 9) | (1 << 5) | 1.
constexpr zip_uint16_t kDosTime = 0;
// Worked out: (0 << 9) | (1 << 5) | 1 = 32 + 1 = 33 = 0x21. DOS dates count years from 1980, so
// this is the earliest valid one.
constexpr zip_uint16_t kDosDate = 0x21;

// The text belongs to the error object, so it is copied into the AppError here; callers must call
// this before zip_error_fini. The cast is needed because libzip takes a non-const pointer and
// caches the text in it.
AppError zip_text_error(const zip_error_t* error) {
  return AppError::io(std::string(zip_error_strerror(const_cast<zip_error_t*>(error))));
}

// --- Writing.

// The archive file: libzip writes through this, with one buffer of our own in front of the
// descriptor so that its small writes become large ones. libzip goes back to each entry's local
// header once the entry's data is written, to fill in its CRC-32; while the header is still in
// the buffer, that seek and the rewrite only move the buffer's cursor, and no write is made.
struct OutFile {
  UniqueFd fd;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kCopyBufferSize);
  size_t used = 0;       // the bytes of the buffer that hold data, from its start
  size_t pos = 0;        // the cursor in the buffer, at most `used`
  uint64_t flushed = 0;  // the file offset the buffer starts at
  uint64_t end = 0;      // the highest offset written
  // Holds the cause of the last -1; libzip fetches it afterwards with ZIP_SOURCE_ERROR.
  zip_error_t error{};

  // The logical offset, counting bytes still in the buffer: this is the position libzip must be
  // told.
  uint64_t tell() const { return flushed + pos; }

  // Writes the buffer out at its offset and starts it anew at the cursor's.
  bool flush() {
    // All `used` bytes go out, even those past the cursor, but the next buffer starts at the
    // cursor. With flushed 1000, used 300 and pos 100, bytes 1000 to 1299 are written and flushed
    // becomes 1100, so later writes land where libzip expects them.
    size_t off = 0;
    while (off < used) {
      ssize_t n =
          ::pwrite(fd.get(), buffer.data() + off, used - off, static_cast<off_t>(flushed + off));
      if (n < 0 && errno == EINTR) continue;
      // A write that makes no progress without an errno is reported as EIO; retrying it could loop
      // forever.
      if (n <= 0) {
        zip_error_set(&error, ZIP_ER_WRITE, n < 0 ? errno : EIO);
        return false;
      }
      off += static_cast<size_t>(n);
    }
    flushed += pos;
    used = pos = 0;
    return true;
  }

  zip_int64_t write(const void* data, zip_uint64_t len) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    zip_uint64_t left = len;
    while (left > 0) {
      // A full buffer is written out only when more data comes, so a seek back into it can still
      // be served from memory.
      if (pos == buffer.size() && !flush()) return -1;
      const size_t n = std::min<zip_uint64_t>(left, buffer.size() - pos);
      std::memcpy(buffer.data() + pos, bytes, n);
      pos += n;
      // Rewriting bytes behind the end must not shrink the data. With used 40, a seek to 14 and a
      // 4-byte write leave pos at 18 and used at 40.
      used = std::max(used, pos);
      bytes += n;
      left -= n;
    }
    // Patching an earlier header leaves `end` alone, so SEEK_END still refers to the true end of
    // the archive.
    end = std::max(end, tell());
    return static_cast<zip_int64_t>(len);
  }

  zip_int64_t seek(void* data, zip_uint64_t len) {
    auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error);
    if (args == nullptr) return -1;
    // SEEK_END counts from the highest offset written, not from the file's size on disk, which
    // lags behind while data sits in the buffer.
    const zip_int64_t base = args->whence == SEEK_SET   ? 0
                             : args->whence == SEEK_CUR ? static_cast<zip_int64_t>(tell())
                                                        : static_cast<zip_int64_t>(end);
    const zip_int64_t target = base + args->offset;
    if (target < 0) {
      zip_error_set(&error, ZIP_ER_INVAL, 0);
      return -1;
    }
    const auto at = static_cast<uint64_t>(target);
    // The upper bound is inclusive: the position just past the data is where appending resumes
    // after a header was patched, and it needs no flush.
    if (at >= flushed && at <= flushed + used) {
      pos = static_cast<size_t>(at - flushed);
      return 0;
    }
    // The target lies outside the buffer, so its data must reach the file at the old offset before
    // `flushed` is moved.
    if (!flush()) return -1;
    flushed = at;
    return 0;
  }

  // libzip calls this as its last step in zip_close, so a failed write or fsync makes zip_close
  // fail, and with it ArchiveWriter::commit().
  zip_int64_t commit() {
    if (!flush()) return -1;
    if (::fsync(fd.get()) != 0) {
      zip_error_set(&error, ZIP_ER_WRITE, errno);
      return -1;
    }
    return 0;
  }
};

// libzip's single entry point into OutFile; what `data` and `len` mean depends on `cmd`. A failure
// is recorded in out->error before -1 is returned, because libzip asks for it in a separate call.
zip_int64_t out_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* out = static_cast<OutFile*>(user);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
          ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
          ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &out->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = 0;  // a new, empty archive
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&out->error, data, len);
    case ZIP_SOURCE_BEGIN_WRITE:
      // Starts from an empty file and an empty buffer, so no bytes or offsets from earlier use can
      // leak into the archive.
      out->used = out->pos = 0;
      out->flushed = 0;
      out->end = 0;
      if (::ftruncate(out->fd.get(), 0) != 0) {
        zip_error_set(&out->error, ZIP_ER_WRITE, errno);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_WRITE:
      return out->write(data, len);
    case ZIP_SOURCE_SEEK_WRITE:
      return out->seek(data, len);
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(out->tell());
    case ZIP_SOURCE_COMMIT_WRITE:
      return out->commit();
    // Nothing is ever read back from the new archive, and its file belongs to the caller.
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&out->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Serves an entry from bytes it owns. open() rewinds, so the entry can be read again from the
// start.
class MemoryEntry : public EntryData {
 public:
  explicit MemoryEntry(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<void> open() override {
    pos_ = 0;
    return {};
  }
  Result<size_t> read(std::span<uint8_t> buffer) override {
    // At the end this is 0, which the caller takes as the end of the data.
    const size_t n = std::min(buffer.size(), bytes_.size() - pos_);
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void close() override {}

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

}  // namespace

AppError damaged() { return AppError(AppError::Kind::kBackupDamaged); }

// Separates bad content from a failing system: no errno at all, EILSEQ and EBADMSG count as a
// damaged backup, while others such as EIO keep their own meaning.
AppError map_read_error(int errno_value) {
  if (errno_value == 0 || errno_value == EILSEQ || errno_value == EBADMSG) {
    return damaged();
  }
  return errno_error(errno_value);
}

std::unique_ptr<EntryData> memory_entry(std::string bytes) {
  return std::make_unique<MemoryEntry>(std::move(bytes));
}

namespace {

// One entry's libzip source: serves libzip from the writer's one buffer, refilled by the entry's
// EntryData, and keeps the first error of any entry for commit() to return.
struct EntrySource {
  std::unique_ptr<EntryData> data;
  // The writer's buffer, shared by every source. That works because libzip copies the entries one
  // after another, and opening a source resets `pos` and `fill`, so one entry never serves
  // another's leftovers.
  std::vector<uint8_t>* buffer = nullptr;
  std::optional<AppError>* first_error = nullptr;
  size_t pos = 0;
  size_t fill = 0;
  // Bytes handed to libzip since the source was opened, measured against the stated size.
  uint64_t served = 0;
  zip_error_t error{};

  // libzip is told only ZIP_ER_READ; the real cause is kept aside, and later failures do not
  // overwrite it.
  zip_int64_t failed(AppError e) {
    if (!*first_error) *first_error = std::move(e);
    zip_error_set(&error, ZIP_ER_READ, 0);
    return -1;
  }

  zip_int64_t read(void* out, zip_uint64_t len) {
    // Reading stops at the stated size even if the source has grown since. For a 10-byte entry and
    // a 4-byte buffer, the refills ask for 4, 4 and 2 bytes.
    const uint64_t left = data->size() - served;
    if (left == 0 || len == 0) return 0;
    if (pos == fill) {
      const size_t want = std::min<uint64_t>(buffer->size(), left);
      Result<size_t> got = data->read(std::span(buffer->data(), want));
      if (!got) return failed(std::move(got).error());
      // The entry's size went into its header already; a source that ends early changed.
      if (*got == 0) return failed(AppError::io(std::string("a file changed while it was copied")));
      pos = 0;
      fill = *got;
    }
    const size_t n = std::min<uint64_t>({len, fill - pos, left});
    std::memcpy(out, buffer->data() + pos, n);
    pos += n;
    served += n;
    return static_cast<zip_int64_t>(n);
  }
};

// libzip's entry point into one EntrySource. It offers reading only, without seeking, so each
// entry is consumed front to back.
zip_int64_t entry_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<EntrySource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_OPEN: {
      src->pos = src->fill = 0;
      src->served = 0;
      if (Result<void> opened = src->data->open(); !opened) {
        return src->failed(std::move(opened).error());
      }
      return 0;
    }
    case ZIP_SOURCE_READ:
      return src->read(data, len);
    case ZIP_SOURCE_CLOSE:
      src->data->close();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &src->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = src->data->size();  // stated, so zip64 is used only where it must be
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;  // owned by the writer's state
    default:
      zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

// The callbacks hold raw pointers to `out`, `buffer` and `first_error`, so this lives on the heap
// and moving an ArchiveWriter moves only the pointer to it. `out` is declared before `zip` so that
// it outlives it.
struct ArchiveWriter::State {
  OutFile out;
  Zip zip;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kCopyBufferSize);
  // Held by pointer because libzip keeps each source's address, which must not change when the
  // vector grows.
  std::vector<std::unique_ptr<EntrySource>> sources;
  std::optional<AppError> first_error;
};

ArchiveWriter::ArchiveWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveWriter::ArchiveWriter(ArchiveWriter&&) noexcept = default;
ArchiveWriter& ArchiveWriter::operator=(ArchiveWriter&&) noexcept = default;
// A moved-from writer has no state. Dropping a writer that was not committed leaves the created
// file on disk for the caller to remove.
ArchiveWriter::~ArchiveWriter() {
  // libzip may still call back into the sources while it is discarded: drop it first.
  if (state_) state_->zip.reset();
}

// Replaces whatever file is at `path`. An existing one is unlinked first, so it is gone even if a
// later step fails.
Result<ArchiveWriter> ArchiveWriter::create(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_error(errno));
  // After the unlink the name must be free: O_EXCL makes the open fail if something was put there
  // in between, a symbolic link included. Only the owner may read or write the backup.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_error(errno));
  auto state = std::make_unique<State>();
  state->out.fd.reset(fd);
  zip_error_init(&state->out.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(&out_callback, &state->out, &error);
  if (src == nullptr) {
    AppError e = zip_text_error(&error);
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  zip_t* zip = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    AppError e = zip_text_error(&error);
    // Ownership of the source passes to the archive only on success, so here it is still ours to
    // free.
    zip_source_free(src);
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  zip_error_fini(&error);
  state->zip.reset(zip);
  return ArchiveWriter(std::move(state));
}

// Only registers the entry: the bytes of `data` are read in commit(), and its read errors show up
// there.
Result<void> ArchiveWriter::add(std::string_view name, std::unique_ptr<EntryData> data) {
  zip_t* zip = state_->zip.get();
  auto source = std::make_unique<EntrySource>();
  source->data = std::move(data);
  source->buffer = &state_->buffer;
  source->first_error = &state_->first_error;
  zip_error_init(&source->error);
  zip_source_t* src = zip_source_function(zip, &entry_callback, source.get());
  if (src == nullptr) return fail(zip_text_error(zip_get_error(zip)));
  const std::string utf8 = utf8_lossy(name);
  // With this flag libzip refuses a name that is not valid UTF-8, hence the conversion above. A
  // name already in the archive is refused too, since overwriting is not asked for.
  const zip_int64_t index = zip_file_add(zip, utf8.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(src);
    return fail(zip_text_error(zip_get_error(zip)));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  // Entries are stored uncompressed, the only method open_entry() accepts. The fixed date keeps
  // the time of the backup out of the headers.
  if (zip_set_file_compression(zip, i, ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_dostime(zip, i, kDosTime, kDosDate, 0) != 0) {
    return fail(zip_text_error(zip_get_error(zip)));
  }
  state_->sources.push_back(std::move(source));
  return {};
}

// Nearly all the work happens in zip_close: it reads every source, writes the entries and the
// directory, and syncs the file. After success the handle is given up, so neither add() nor
// commit() may follow. After a failure the archive stays allocated until the destructor discards
// it.
Result<void> ArchiveWriter::commit() {
  zip_t* zip = state_->zip.get();
  if (zip_close(zip) == 0) {
    (void)state_->zip.release();  // zip_close freed it
    return {};
  }
  // The source's own error comes first, as libzip knows only that a read failed.
  if (state_->first_error) return fail(std::move(*state_->first_error));
  return fail(zip_text_error(zip_get_error(zip)));
}

// --- Reading.

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Builds the value byte by byte, so neither alignment nor the host's byte order matters: 50 4B 05
// 06 gives 0x06054B50.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Reads exactly `size` bytes or fails; an early end of file means damage. The memory is allocated
// up front, so callers must bound `size` first. pread leaves the file offset alone, which matters
// because the descriptor passed in is a duplicate sharing its offset with libzip's.
Result<std::vector<uint8_t>> read_at(int fd, uint64_t offset, uint64_t size) {
  std::vector<uint8_t> bytes(size);
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error(errno));
    if (n == 0) return fail(damaged());
    done += static_cast<uint64_t>(n);
  }
  return bytes;
}

// The names of the central directory as stored: libzip hands names out with a NUL turned into a
// blank, which would make "thumbs/a.jpg\0" the file "a.jpg ". libzip has already checked the
// directory; this walk only needs to find it again and reads nothing outside it.
Result<std::vector<std::string>> central_names(int fd, uint64_t file_size, uint64_t expected) {
  // The fixed sizes of the end record, the zip64 locator and the zip64 end record.
  constexpr uint64_t kEocd = 22;
  constexpr uint64_t kLocator = 20;
  constexpr uint64_t kEocd64 = 56;
  if (file_size < kEocd) return fail(damaged());
  // The end record may be followed by a comment whose length is a 16-bit field, so it starts
  // within the last 22 + 65535 = 65557 bytes.
  const uint64_t tail_size = std::min<uint64_t>(file_size, kEocd + 65535);
  const uint64_t tail_at = file_size - tail_size;
  const std::vector<uint8_t> tail = LM_TRY(read_at(fd, tail_at, tail_size));
  std::optional<uint64_t> eocd;
  // Searches backwards from the last place a record fits: in a 100-byte file, k starts at 78. The
  // comment length must reach exactly to the end of the file (78 + 22 + 0 = 100), which rules out
  // most chance signatures inside a comment.
  for (uint64_t k = tail_size - kEocd + 1; k-- > 0;) {
    if (le32(&tail[k]) == 0x06054b50 && k + kEocd + le16(&tail[k + 20]) == tail_size) {
      eocd = k;
      break;
    }
  }
  if (!eocd) return fail(damaged());
  const uint8_t* e = &tail[*eocd];
  uint64_t count = le16(e + 10);
  uint64_t cd_size = le32(e + 12);
  uint64_t cd_offset = le32(e + 16);
  // A field filled with ones means the real value did not fit and stands in the zip64 end record.
  // The locator, directly before the ordinary end record, gives that record's offset.
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    const uint64_t at = tail_at + *eocd;
    if (at < kLocator) return fail(damaged());
    const std::vector<uint8_t> locator = LM_TRY(read_at(fd, at - kLocator, kLocator));
    if (le32(locator.data()) != 0x07064b50) return fail(damaged());
    const uint64_t eocd64_at = le64(&locator[8]);
    if (eocd64_at > file_size - kEocd64) return fail(damaged());
    const std::vector<uint8_t> e64 = LM_TRY(read_at(fd, eocd64_at, kEocd64));
    if (le32(e64.data()) != 0x06064b50) return fail(damaged());
    count = le64(&e64[32]);
    cd_size = le64(&e64[40]);
    cd_offset = le64(&e64[48]);
  }
  // The offset is checked first so that the subtraction cannot wrap: in a 1000-byte file with the
  // directory at 900, at most 100 bytes are allowed. This also bounds the allocation below, and
  // matching libzip's count bounds the reserve.
  if (count != expected || cd_offset > file_size || cd_size > file_size - cd_offset) {
    return fail(damaged());
  }
  const std::vector<uint8_t> cd = LM_TRY(read_at(fd, cd_offset, cd_size));
  std::vector<std::string> names;
  names.reserve(count);
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    constexpr uint64_t kRecord = 46;
    // `at` never passes the directory's end, so the subtraction cannot wrap, and the length test
    // must come before the signature is read.
    if (cd.size() - at < kRecord || le32(&cd[at]) != 0x02014b50) return fail(damaged());
    const uint64_t name_len = le16(&cd[at + 28]);
    // A record is 46 fixed bytes, then name, extra field and comment. With lengths 12, 28 and 0,
    // the next one starts 86 bytes on.
    const uint64_t rest = name_len + le16(&cd[at + 30]) + le16(&cd[at + 32]);
    if (cd.size() - at - kRecord < rest) return fail(damaged());
    // Copied by length, so a NUL inside the name survives.
    names.emplace_back(reinterpret_cast<const char*>(&cd[at + kRecord]), name_len);
    at += kRecord + rest;
  }
  return names;
}

// Tells a file that is no zip from a broken one and from a system failure. A read, seek or open
// error without an errno has no system cause to report, so it counts as damage.
AppError open_error(int code, int system) {
  switch (code) {
    case ZIP_ER_NOZIP:
      return AppError(AppError::Kind::kNotABackup);
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_EOF:
      return damaged();
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
      return system != 0 ? errno_error(system) : damaged();
    case ZIP_ER_MEMORY:
      return errno_error(ENOMEM);
    default:
      return AppError(AppError::Kind::kNotABackup);
  }
}

}  // namespace

struct ArchiveReader::State {
  Zip zip;
  // In libzip's order: an entry's position here is the index libzip knows it by, which
  // open_entry() relies on.
  std::vector<ArchiveEntry> entries;
};

struct EntryReader::State {
  // Reads through the archive's zip_t, so it is of use only while the ArchiveReader lives.
  ZipFile file;
};

ArchiveReader::ArchiveReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;
ArchiveReader::~ArchiveReader() = default;

Result<ArchiveReader> ArchiveReader::open(const fs::path& path) {
  // Opened without blocking: a FIFO at the chosen path is refused below instead of hanging the
  // restore that holds the library. O_NONBLOCK does nothing to the reads of a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(errno_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
  // Opening a directory read-only succeeds, so it has to be caught here to give a fitting error.
  if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(AppError(AppError::Kind::kNotABackup));
  // The walk of the names reads through its own descriptor; zip_fdopen takes `fd` on success.
  UniqueFd walk(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!walk) return fail(errno_error(errno));

  int code = 0;
  // ZIP_CHECKCONS makes libzip compare the directory with the local headers and refuse mismatches.
  // On failure the descriptor remains ours and `fd` closes it.
  zip_t* raw = zip_fdopen(fd.get(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (raw == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    AppError e = open_error(code, zip_error_code_system(&error));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  (void)fd.release();
  auto state = std::make_unique<State>();
  state->zip.reset(raw);

  const zip_int64_t count = zip_get_num_entries(raw, 0);
  if (count < 0) return fail(damaged());
  std::vector<std::string> names = LM_TRY(
      central_names(walk.get(), static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(count)));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t zs;
    // Raw names skip libzip's character set conversion, which would make the comparison with the
    // stored bytes below fail for names that are not plain ASCII.
    if (zip_stat_index(raw, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &zs) != 0) {
      return fail(damaged());
    }
    std::string& name = names[static_cast<size_t>(i)];
    // Both readings of the directory must agree; libzip shows a NUL in a name as a blank.
    std::string shown = name;
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    if ((zs.valid & ZIP_STAT_NAME) == 0 || shown != zs.name) return fail(damaged());
    ArchiveEntry entry;
    entry.name = std::move(name);
    // A size libzip cannot state is shown as 0.
    entry.size = (zs.valid & ZIP_STAT_SIZE) ? zs.size : 0;
    // Stored and unencrypted, both positively known; a missing field counts as not plain.
    entry.plain = (zs.valid & ZIP_STAT_COMP_METHOD) && zs.comp_method == ZIP_CM_STORE &&
                  (zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method == ZIP_EM_NONE;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(raw, static_cast<zip_uint64_t>(i), 0, &system,
                                         &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      // Archives made on Unix keep the file mode in the upper 16 bits: 0x81A40000 gives 0x81A4,
      // octal 100644, a regular file with mode 644.
      entry.unix_mode = attributes >> 16;
    }
    state->entries.push_back(std::move(entry));
  }
  return ArchiveReader(std::move(state));
}

const std::vector<ArchiveEntry>& ArchiveReader::entries() const { return state_->entries; }

// Compares names byte for byte and returns the first match, as an index for open_entry().
std::optional<size_t> ArchiveReader::find(std::string_view name) const {
  for (size_t i = 0; i < state_->entries.size(); ++i) {
    if (state_->entries[i].name == name) return i;
  }
  return std::nullopt;
}

// Refuses an index out of range and anything compressed or encrypted before libzip touches the
// data, so reading an entry never inflates it beyond what is stored.
Result<EntryReader> ArchiveReader::open_entry(size_t i) {
  if (i >= state_->entries.size() || !state_->entries[i].plain) return fail(damaged());
  zip_file_t* file = zip_fopen_index(state_->zip.get(), i, 0);
  if (file == nullptr) return fail(damaged());
  auto state = std::make_unique<EntryReader::State>();
  state->file.reset(file);
  return EntryReader(std::move(state));
}

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

// Returns 0 at the end of the entry. libzip can compare the CRC-32 only once all data has been
// read, so a caller must read until 0 before relying on the contents; a mismatch arrives as an
// error at the end.
Result<size_t> EntryReader::read(std::span<uint8_t> buffer) {
  const zip_int64_t n = zip_fread(state_->file.get(), buffer.data(), buffer.size());
  if (n >= 0) return static_cast<size_t>(n);
  zip_error_t* error = zip_file_get_error(state_->file.get());
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
      return fail(map_read_error(zip_error_code_system(error)));
    default:
      return fail(damaged());  // a CRC mismatch, data cut short, an inconsistent entry
  }
}

}  // namespace lumetra::backup
