// The stored vector format (a little-endian f32 scale, then one int8 per dimension) and
// EmbeddingStore, the copy of the library's vectors that search, duplicates, people and grouping
// scan without touching the database: in memory, or mapped from its file (vector_file.h), which
// then follows every change.
//
// Thread contract: an EmbeddingStore has no lock of its own. SearchIndex guards each instance with
// a read-write lock; the const members may run concurrently under the read side, every other
// member needs the write side. The free functions are pure and safe from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

#include "base/result.h"
#include "library/vector_file.h"

namespace lumetra::index {

namespace db {
class Database;
}

namespace store {

// A vector in the stored form: element k stands for values[k] × scale.
struct QuantizedVector {
  float scale = 1.0f;
  std::vector<int8_t> values;

  bool operator==(const QuantizedVector&) const = default;
};

// The in-memory form of a query: element k stands for values[k] × scale.
struct QueryVector {
  float scale = 1.0f;
  std::vector<int16_t> values;
};

// scale = largest finite magnitude / 127 (1.0 when that is 0 or there are no values); each value
// divided by the scale, rounded half away from zero and clamped to ±127; NaN becomes 0.
QuantizedVector quantize(std::span<const float> x);

// The same rule with 16-bit values (±32767), for scoring a query against the stores.
QueryVector quantize_query(std::span<const float> q);

// The BLOB bytes: 4 bytes of scale, then the values. An empty vector is exactly 00 00 80 3F.
std::string encode_vector(const QuantizedVector& v);

// Reads a BLOB; fewer than 4 bytes give scale 1.0 and no values. Cannot fail.
QuantizedVector decode_vector(std::span<const uint8_t> blob);
QuantizedVector decode_vector(std::string_view blob);

// Reads the older stored form (raw little-endian f32 values; a trailing partial group is dropped)
// and quantises it.
QuantizedVector reencode_raw_f32(std::span<const uint8_t> blob);

// The kind code of a file kind text: 2 "video", 1 "document", 0 anything else.
uint8_t kind_code(std::string_view kind);

// The lowest finite float: the score of a removed row.
inline constexpr float kRemovedScore = -3.4028235e38f;

// The ways score_range can run its inner loop, slowest first. Each needs the CPU features its name
// says; kBaseline runs everywhere.
enum class ScanKernel { kBaseline, kAvx2, kAvx512Vnni };

// The kernels this CPU can run, in the enum's order.
std::span<const ScanKernel> supported_scan_kernels();

// The kernel the scans use: the fastest this CPU can run.
ScanKernel best_scan_kernel();

// The work-stealing pool of the scans, shared by both stores (and the duplicate finder); its
// threads are named "lumetra-scan-<n>". Created on first use, one slot per processor the process
// may use then (usable_cores).
tbb::task_arena& scan_arena();

// IEEE-754 total order as an integer key: a larger key for a larger value (a positive NaN above
// +∞, +0 above −0). The magnitude bits of negative values are flipped.
inline int32_t total_order_key(float f) {
  auto bits = std::bit_cast<int32_t>(f);
  return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}

// The integer dot product of two rows of `n` int8 values: the kernel of
// EmbeddingStore::similarity. The sum is exact, so copies of rows compared here give that
// similarity's bits.
int32_t dot_int8(const int8_t* a, const int8_t* b, size_t n);

// The dot products of row `a` with the four rows b[0..3], each of `n` int8 values, into out[0..3]:
// dot_int8 of each pair, exactly, however the kernel (one of supported_scan_kernels(), by
// default best_scan_kernel()) adds them up. A scan of many pairs widens a's values once for four.
void dot_int8_x4(const int8_t* a, const int8_t* const* b, size_t n, int32_t* out);
void dot_int8_x4(const int8_t* a, const int8_t* const* b, size_t n, int32_t* out,
                 ScanKernel kernel);

// The similarity of two rows from their exact integer dot product: (dot × scale_a) × scale_b,
// in that order. A scan that sums the products its own way gets EmbeddingStore::similarity's
// bits from here; swapping the scales may change the last bit.
inline float similarity_of_dot(int32_t dot, float scale_a, float scale_b) {
  return (static_cast<float>(dot) * scale_a) * scale_b;
}

// EmbeddingStore::similarity of two rows given by their values and scales (both of one length).
inline float similarity(std::span<const int8_t> a, float scale_a, std::span<const int8_t> b,
                        float scale_b) {
  return similarity_of_dot(dot_int8(a.data(), b.data(), a.size()), scale_a, scale_b);
}

}  // namespace store

// What is appended to a store: one chunk or one face.
struct StoreEntry {
  std::string kind;  // the file's kind text: "image", "document", "video"
  store::QuantizedVector vector;
  int64_t id = 0;       // chunk id or face id
  int64_t file_id = 0;  // owning files.id
  bool text = false;    // belongs to the text group (a document chunk with text)
};

class EmbeddingStore {
 public:
  static constexpr int64_t kRemovedFile = -1;

  EmbeddingStore() = default;

  // Builds the chunk store from every row of `chunks` joined with its file, in the order the
  // database returns them. The connection belongs to the caller, who holds "index lock".
  // Errors: AppError::Database, also for an embedding that is not a BLOB.
  static Result<EmbeddingStore> load_chunks(db::Database& conn);

  // When open_chunks checks a mapped file's columns against their checksums: before it returns
  // (a mismatch rebuilds the file), or later, by the caller's verify().
  enum class Verify { kNow, kLater };

  // The chunk store of the library on `conn`, kept in the vector file beside its database
  // (kVectorFileName): mapped when the file matches the database's db::vector_stamp, else built
  // by build_chunks. Errors: as load_chunks.
  static Result<EmbeddingStore> open_chunks(db::Database& conn, Verify verify = Verify::kNow);

  // The chunk store built by load_chunks and written to a new vector file beside the database,
  // whatever file was there. A file that cannot be written, and an in-memory database, leave the
  // store in memory, which is not an error. Errors: as load_chunks.
  static Result<EmbeddingStore> build_chunks(db::Database& conn);

  // The store mapped from the file at `path` when that matches `stamp`; none otherwise.
  static std::optional<EmbeddingStore> from_file(const std::filesystem::path& path,
                                                 VectorStamp stamp);

  // Writes the content to a new file at `path` stamped `stamp` and reads it from the mapping from
  // then on. Errors: AppError::Io (the store stays as it was, in memory).
  Result<void> keep_in_file(const std::filesystem::path& path, VectorStamp stamp);

  // Records in the store's file, if any, that its content is now the database's state `stamp`
  // (kChanging: none). When the file cannot be written the store moves into memory, unchanged,
  // and leaves the file to be rebuilt at the next load.
  void stamp(VectorStamp stamp);

  // The file the store is kept in; none for a store in memory.
  const VectorFile* file() const { return file_ ? &*file_ : nullptr; }

  // Maps the rows of the store's file in now, on the scan pool (VectorFile::prefault), so that
  // the first scan after a load takes no page faults; nothing for a store in memory.
  void prefault() const;

  // Checks a mapped store's columns against their block checksums on the calling thread (the
  // scan pool stays free for the searches) and records the outcome in the file. True for a store in
  // memory and for a file already found sound. May run beside readers, under the read side of the
  // owner's lock.
  bool verify() const;

  // Whether the store may be read: true in memory; for a mapped store, while its file is whole
  // and not found damaged (VectorFile::sound). A store that is not sound changes nothing more:
  // its owner replaces it by one built from the database (build_chunks).
  bool sound() const { return !file_ || file_->sound(); }

  // Appends in order. The first non-empty vector fixes dim(); shorter vectors are padded with
  // zeros, longer ones cut. Rows appended before dim() was known (empty vectors) become rows of
  // zeros at that moment, so every row always has dim() values.
  void append(const std::vector<StoreEntry>& entries);

  // Makes room for `rows` rows in all, so that a store appended to in batches is not copied each
  // time it grows. Only a hint: more rows may still be appended.
  void reserve(size_t rows);

  // Marks every row of these files removed, then compacts when more than a quarter of the rows
  // are removed. Ids of -1 are ignored.
  void remove_files(const std::unordered_set<int64_t>& file_ids);

  // Exchanges the rows of these files for `entries` (remove, then append).
  void replace_files(std::span<const int64_t> file_ids, const std::vector<StoreEntry>& entries);

  // Entry id → row over the live rows; when two live rows share an id, the later row wins.
  std::unordered_map<int64_t, size_t> index_by_id() const;

  // (Σ values[a]·values[b]) × scale[a] × scale[b]. Rows must be in range.
  float similarity(size_t a, size_t b) const;

  // The row's dim() values as floats: each int8 value × the row's scale. The row must exist.
  std::vector<float> vector_of(size_t row) const;

  // One score per row, in row order: removed rows score kRemovedScore. The query is put in its
  // 16-bit form and the sum runs over the first min(query size, dim()) positions. Runs on the
  // scan pool when the store has 32768 rows or more, in slices of 8192 rows; on the calling thread
  // otherwise.
  std::vector<float> score_all(std::span<const float> query) const;

  // The same into `scores`, which is resized to rows(); a caller scoring many queries keeps one
  // buffer instead of allocating one per query.
  void score_all(std::span<const float> query, std::vector<float>& scores) const;

  // The serial kernel of score_all: scores rows [begin, end) into out[0 .. end - begin) with the
  // given kernel, which must be one of store::supported_scan_kernels() (best_scan_kernel() by
  // default). Every kernel gives the same bits.
  void score_range(const store::QueryVector& query, size_t begin, size_t end, float* out) const;
  void score_range(const store::QueryVector& query, size_t begin, size_t end, float* out,
                   store::ScanKernel kernel) const;

  // A person's reference rows: candidates by key, highest first (IEEE total order; ties keep the
  // lower row first); the first is taken, each later one only when its similarity to every row
  // taken is below 0.85; at most 12. An empty list gives an empty result.
  std::vector<size_t> pick_references(std::span<const std::pair<size_t, float>> candidates) const;

  size_t rows() const { return view_.rows; }
  size_t dim() const { return dim_; }
  size_t removed() const { return removed_; }
  bool empty() const { return view_.rows == 0; }

  std::span<const int8_t> row_values(size_t row) const { return {view_.values + row * dim_, dim_}; }
  float scale(size_t row) const { return view_.scales[row]; }
  int64_t id(size_t row) const { return view_.ids[row]; }
  int64_t file_id(size_t row) const { return view_.file_ids[row]; }
  bool text(size_t row) const { return view_.text[row] != 0; }
  uint8_t kind(size_t row) const { return view_.kinds[row]; }
  bool live(size_t row) const { return view_.file_ids[row] != kRemovedFile; }

 private:
  void compact();
  void append_in_memory(const std::vector<StoreEntry>& entries);
  // Copies the mapped content into memory and lets go of the file.
  void move_into_memory();
  // Points view_ at the columns in use.
  void refresh_view();

  // The columns as the readers see them: the vectors below, or the file's mapping.
  VectorColumns view_;
  std::optional<VectorFile> file_;
  // In memory only (empty while the store is kept in a file):
  std::vector<int8_t> values_;  // dim_ per row, rows back to back
  std::vector<float> scales_;
  std::vector<int64_t> ids_;
  std::vector<int64_t> file_ids_;
  std::vector<uint8_t> text_flags_;
  std::vector<uint8_t> kinds_;
  size_t dim_ = 0;
  size_t removed_ = 0;
  size_t reserved_rows_ = 0;  // the last reserve(), for values_ once dim_ is known
};

}  // namespace lumetra::index
