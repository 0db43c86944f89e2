// The zip container of a backup, over libzip (this layer is its one owner): a writer of stored
// entries into a new file, and a reader that trusts nothing in the file it is given.
//
// Writing: every entry is stored (method 0), dated 1980-01-01 00:00 and named in UTF-8; no folder
// entries. The data of an entry is pulled from its EntryData when the archive is committed, through
// one 1 MiB buffer, so a writer copies while commit() runs. zip64 fields appear only where a value
// does not fit: the local header of an entry of 4 GiB or more, and the central records of entries
// that start past 4 GiB.
//
// Reading: the names are the central directory's own bytes (a NUL inside a name is kept, so such
// a name matches nothing), and every local header is checked against its central record when the
// archive is opened; an archive that disagrees with itself is damaged. Entries open only when they
// are stored and not encrypted.
//
// Thread contract: a writer or reader, and the entry readers it hands out, belong to one thread
// at a time. Separate objects share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumetra::backup {

// The size of the one copy buffer of a backup or restore.
inline constexpr size_t kCopyBufferSize = 1'048'576;

// The error of an archive that is not a whole, readable backup.
AppError damaged();

// The error of a failed read of an entry's source or of an archive entry: invalid data and an
// unexpected end of file make the backup damaged, any other system error is the file system's.
AppError map_read_error(int errno_value);

// Where the bytes of one entry come from while the archive is committed.
class EntryData {
 public:
  virtual ~EntryData() = default;
  // The exact number of bytes the entry will hold; fixed before the archive is committed.
  virtual uint64_t size() const = 0;
  // Prepares to read from the start. Errors: any AppError; it fails the commit.
  virtual Result<void> open() = 0;
  // Fills `buffer` from the current position; 0 only at the end. Errors: any AppError.
  virtual Result<size_t> read(std::span<uint8_t> buffer) = 0;
  virtual void close() = 0;
};

// Bytes held in memory (the manifest).
std::unique_ptr<EntryData> memory_entry(std::string bytes);

class ArchiveWriter {
 public:
  // Creates `path` anew, mode 0600: whatever stands there is unlinked first and the file is made
  // with O_EXCL and O_NOFOLLOW, so a planted link or file is never written through.
  // Errors: AppError::Io.
  static Result<ArchiveWriter> create(const std::filesystem::path& path);

  ArchiveWriter(ArchiveWriter&&) noexcept;
  ArchiveWriter& operator=(ArchiveWriter&&) noexcept;
  ~ArchiveWriter();  // an archive not committed is discarded (its file stays; the caller owns it)

  // Adds an entry; `name` has its invalid UTF-8 replaced. Errors: AppError::Io (for example a
  // name added twice).
  Result<void> add(std::string_view name, std::unique_ptr<EntryData> data);

  // Pulls every entry's data, writes the central directory and flushes the file to disk. The first
  // error an EntryData returned is the result; else AppError::Io. The writer is spent afterwards.
  Result<void> commit();

 private:
  struct State;
  explicit ArchiveWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One entry as the central directory lists it.
struct ArchiveEntry {
  std::string name;    // the raw bytes of the stored name
  uint64_t size = 0;   // its uncompressed size
  bool plain = false;  // stored without compression and without encryption
  // The Unix file mode (type and permission bits) of an entry made on a Unix system; none for
  // entries made elsewhere. Backups never read it; update packages refuse links by it.
  std::optional<uint32_t> unix_mode;
};

class EntryReader;

class ArchiveReader {
 public:
  // Opens and checks an archive. Errors: AppError::Io when the file cannot be opened or read;
  // AppError::NotABackup when it is not a zip archive; AppError::BackupDamaged when its local
  // headers disagree with its central directory or the directory cannot be walked.
  static Result<ArchiveReader> open(const std::filesystem::path& path);

  ArchiveReader(ArchiveReader&&) noexcept;
  ArchiveReader& operator=(ArchiveReader&&) noexcept;
  ~ArchiveReader();

  // In central-directory order.
  const std::vector<ArchiveEntry>& entries() const;
  // The first entry whose name is exactly `name`.
  std::optional<size_t> find(std::string_view name) const;

  // Opens entry `i` for reading. Errors: AppError::BackupDamaged when it is compressed, encrypted
  // or cannot be opened.
  Result<EntryReader> open_entry(size_t i);

 private:
  struct State;
  explicit ArchiveReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Reads the next bytes; 0 at the end, after the entry's CRC-32 was found right.
  // Errors: AppError::BackupDamaged for a CRC mismatch or data cut short; map_read_error's.
  Result<size_t> read(std::span<uint8_t> buffer);

 private:
  friend class ArchiveReader;
  struct State;
  explicit EntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumetra::backup
