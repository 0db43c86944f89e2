// The chunk store's file beside the database (lumetra.vectors): the store's columns at fixed
// places, mapped read-only so that opening costs nothing and the kernel keeps one copy of the
// pages. The database stays the truth: the header names the database state (its vector nonce and
// generation, db::VectorStamp) the content matches, and a file whose header does not check out
// is rebuilt from the rows.
//
// Layout: a 4096-byte header (magic, format version, dimension, capacity, rows, removed rows,
// nonce, generation, a SipHash of those), then per row up to the capacity: the int8 values, the
// f32 scales, the ids, the file ids, the text flags and the kind codes, each column at its own
// 64-byte-aligned offset. Rows past `rows` are unused.
//
// Crash safety: rows are appended past the header's count and the header is written after the
// data is flushed, so a file cut short by a crash still shows its last stamp's content. A change
// to rows the header already counts (a removal mark) first writes the generation kChanging and
// flushes it, so a crash in between leaves a header that matches no database state. A rewrite
// (growth, compaction) goes to a new file renamed over the old one.
//
// Thread contract: none of its own; the owning EmbeddingStore's lock covers it. The mapping stays
// valid as long as the object, even when the file is renamed or deleted meanwhile.
#pragma once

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

class VectorFile {
 public:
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

  // Maps the pages of rows [begin, end) of every column in now, from the page cache or the disk,
  // so that the scans that follow take no page faults for them. Best effort: errors are ignored.
  void prefault(size_t begin, size_t end) const;

  // Writes `rows` after the last row (rows() + rows.rows ≤ capacity(), the same dim()); they
  // count once stamped. Errors: AppError::Io.
  Result<void> append(const VectorColumns& rows);

  // Marks these rows (all below rows()) removed: file id -1. Errors: AppError::Io.
  Result<void> mark_removed(std::span<const size_t> rows);

  // Flushes what was written and records it in the header as the content of `stamp`
  // (generation kChanging: as changing). Errors: AppError::Io.
  Result<void> stamp(VectorStamp stamp);

 private:
  VectorFile() = default;
  // Maps the whole file read-only; false (errno set) when that fails.
  bool map(const std::filesystem::path& path, size_t size);
  Result<void> write_header(VectorStamp stamp);

  std::filesystem::path path_;
  UniqueFd fd_;
  void* map_ = nullptr;
  size_t map_size_ = 0;
  size_t dim_ = 0;
  size_t capacity_ = 0;
  size_t rows_ = 0;
  size_t removed_ = 0;
  VectorStamp stamp_;
};

}  // namespace lumetra::index
