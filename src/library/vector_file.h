// The chunk store's file beside the database (lumetra.vectors): the store's columns at fixed
// places, mapped read-only so that opening costs nothing and the kernel keeps one copy of the
// pages. The database stays the truth: the header names the database state (its vector nonce and
// generation, db::VectorStamp) the content matches, and a file whose header does not check out
// is rebuilt from the rows.
//
// Layout: a 4096-byte header (magic, format version, dimension, capacity, rows, removed rows,
// rows per block, nonce, generation, a SipHash of those), then per row up to the capacity: the
// int8 values, the f32 scales, the ids, the file ids, the text flags and the kind codes, each
// column at its own 64-byte-aligned offset, then one checksum per block of kBlockRows rows over
// that block's part of every column. Rows past `rows` are unused.
//
// The header's checksum covers the header only: the block checksums are what shows a column
// changed behind the program's back (bit rot, a torn page, another program). They are kept in
// step with every change, and checked once per mapping (verify_block, which the store runs after
// the start's first paint); until then a change that rewrites a block's checksum first checks
// the block's old one, so that a changed byte is never given a checksum that matches it.
//
// Crash safety: rows are appended past the header's count and the header is written after the
// data is flushed, so a file cut short by a crash still shows its last stamp's content. A change
// to rows the header already counts (a removal mark) first writes the generation kChanging and
// flushes it, so a crash in between leaves a header that matches no database state. A rewrite
// (growth, compaction) goes to a new file renamed over the old one.
//
// Thread contract: none of its own; the owning EmbeddingStore's lock covers it: the const members
// may run concurrently (what the checks found is an atomic), the others need the lock alone. The
// mapping stays valid as long as the object, even when the file is renamed or deleted meanwhile,
// but not when it is cut short: a page past the new end can no longer be read (whole()).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/file_util.h"
#include "base/result.h"

namespace lumetra::index {

// The file's name inside the index folder.
inline constexpr const char* kVectorFileName = "lumetra.vectors";

// The rows each block checksum covers.
inline constexpr size_t kBlockRows = 256;

// The header generation while rows it counts are being changed: it matches no database.
inline constexpr int64_t kChanging = -1;

// The database state a file's content matches.
struct VectorStamp {
  int64_t nonce = 0;       // differs between libraries
  int64_t generation = 0;  // grows with every change of a chunk row

  bool operator==(const VectorStamp&) const = default;
};

// One set of rows in column form, as the store keeps them: `rows` rows of `dim` values each.
struct VectorColumns {
  size_t rows = 0;
  size_t dim = 0;
  const int8_t* values = nullptr;
  const float* scales = nullptr;
  const int64_t* ids = nullptr;
  const int64_t* file_ids = nullptr;
  const uint8_t* text = nullptr;
  const uint8_t* kinds = nullptr;
};

// Where each part of a file with room for `capacity` rows of `dim` values lies, in bytes from its
// start, and the file's size.
struct VectorFileLayout {
  size_t values, scales, ids, file_ids, text, kinds, checksums, size;
};
VectorFileLayout vector_file_layout(size_t capacity, size_t dim);

class VectorFile {
 public:
  // What is known of the columns against their block checksums.
  enum class Checked : uint8_t { kNotYet, kSound, kDamaged };

  // Maps the file when it is whole and its header matches `expected` and its own checksum; no
  // file otherwise (missing, cut short, another version, stale, changing), which is not an error.
  static std::optional<VectorFile> open(const std::filesystem::path& path, VectorStamp expected);

  // Writes `content` (its `removed` rows marked with file id -1) as a new file at `path` with room
  // for `capacity` rows, stamped `stamp`, renames it over what was there and maps it.
  // Errors: AppError::Io (nothing at `path` changed then).
  static Result<VectorFile> create(const std::filesystem::path& path, const VectorColumns& content,
                                   size_t removed, size_t capacity, VectorStamp stamp);

  VectorFile(VectorFile&& other) noexcept;
  VectorFile& operator=(VectorFile&& other) noexcept;
  VectorFile(const VectorFile&) = delete;
  VectorFile& operator=(const VectorFile&) = delete;
  ~VectorFile();

  // The mapped columns: the header's rows when opened, then whatever was written since.
  VectorColumns columns(size_t rows) const;
  size_t rows() const { return rows_; }
  size_t removed() const { return removed_; }
  size_t dim() const { return dim_; }
  size_t capacity() const { return capacity_; }
  const std::filesystem::path& path() const { return path_; }
  // The stamp last written to the header (or read from it).
  VectorStamp stamped() const { return stamp_; }

  // Whether the file still has every byte of its mapping: another program may cut it short, and
  // a read of a page past its end would kill the process (SIGBUS). False also marks the file
  // kDamaged. One fstat.
  bool whole() const;

  // whole() and not found damaged: the columns may be read.
  bool sound() const { return checked() != Checked::kDamaged && whole(); }

  // The blocks the rows use, and whether block `block`'s part of every column matches its
  // checksum. Pure reads of the mapping: safe from many threads at once.
  size_t blocks() const { return (rows_ + kBlockRows - 1) / kBlockRows; }
  bool verify_block(size_t block) const;

  // What the checks found: set by the caller that ran verify_block over every block (and by the
  // changes below when a check of theirs fails). A file written by create() is kSound.
  Checked checked() const { return checked_.load(std::memory_order_acquire); }
  void set_checked(Checked checked) const { checked_.store(checked, std::memory_order_release); }

  // Maps the pages of rows [begin, end) of every column in now, from the page cache or the disk,
  // so that the scans that follow take no page faults for them. Best effort: errors are ignored.
  void prefault(size_t begin, size_t end) const;

  // Writes `rows` after the last row (rows() + rows.rows ≤ capacity(), the same dim()) and the
  // checksums of the blocks they touch; they count once stamped. Errors: AppError::Io, also when
  // the file is no longer whole or, not yet checked, the block the rows join fails its check
  // (the file is kDamaged then).
  Result<void> append(const VectorColumns& rows);

  // Marks these rows (all below rows(), ascending) removed: file id -1, and rewrites their
  // blocks' checksums. Errors: AppError::Io, as append.
  Result<void> mark_removed(std::span<const size_t> rows);

  // Flushes what was written and records it in the header as the content of `stamp`
  // (generation kChanging: as changing). Errors: AppError::Io.
  Result<void> stamp(VectorStamp stamp);

 private:
  VectorFile() = default;
  // Maps the whole file read-only; false (errno set) when that fails.
  bool map(const std::filesystem::path& path, size_t size);
  Result<void> write_header(VectorStamp stamp);
  // Fails, marking the file kDamaged, unless it is whole and, when not yet checked, `block`
  // (under the rows written so far) passes its check.
  Result<void> check_before_change(size_t block) const;
  // Writes the checksums of blocks [first, end) of the mapped rows.
  Result<void> write_checksums(size_t first, size_t end);

  std::filesystem::path path_;
  UniqueFd fd_;
  void* map_ = nullptr;
  size_t map_size_ = 0;
  size_t dim_ = 0;
  size_t capacity_ = 0;
  size_t rows_ = 0;
  size_t removed_ = 0;
  VectorStamp stamp_;
  mutable std::atomic<Checked> checked_{Checked::kNotYet};
};

}  // namespace lumetra::index
