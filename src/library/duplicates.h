// The duplicate finder: groups of library files stored more than once, each ordered so that its
// first file is the one to keep, with the bytes that removing the others would free. Exact copies
// are found by content: the database gives the files that share a recorded size, and SHA-256
// digests of their bytes split those buckets. Near-identical photos are found from the stored
// visual vectors (similar_images.h). The finder only reads: nothing is written or kept.
//
// Thread contract: find_exact may run on any thread, several calls at once. It holds "index lock"
// only while the candidate rows are read, never while a file is read; the buckets are hashed on
// the scan pool (store::scan_arena), one bucket per task. The other functions are pure or read
// files only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/sha256.h"
#include "library/db.h"
#include "library/file_record.h"

namespace lumetra::index {

class SearchIndex;

// What find_duplicates looks for: files with the same bytes, or near-identical photos.
enum class DuplicateMode : uint8_t { kExact, kSimilar };

// One group of the answer: its files in keep order (two or more; the first is the one to keep),
// whether they are copies of one another, and the sum of `size` over every file but the first.
struct DuplicateGroup {
  std::vector<FileRecord> files;
  bool copies = false;
  uint64_t reclaimable = 0;

  bool operator==(const DuplicateGroup&) const = default;

  // {"files": [FileRecord...], "copies", "reclaimable"}, in that order.
  nlohmann::ordered_json to_json() const;
};

namespace db {

// The candidate files of one recorded size, in ascending id order.
using SizeBucket = std::vector<FileRecord>;

// Every `files` row with a size above zero that another such row shares, whatever its kind and
// whether its indexing failed, cut into buckets of one size, the largest size first; each bucket
// holds two rows or more. A row FileRecord::from_row refuses (a path that is not UTF-8) is left
// out. The connection belongs to the caller, who holds "index lock". Errors: AppError::Database.
Result<std::vector<SizeBucket>> size_buckets(Database& conn);

}  // namespace db

namespace duplicates {

// The head, and the most that is read of the tail, for the quick digest.
inline constexpr uint64_t kQuickSpan = 65'536;
// Files of a larger size are confirmed by the digest of all their bytes.
inline constexpr uint64_t kFullCheckAbove = 131'072;
// The read size of the full digest.
inline constexpr size_t kFullReadChunk = 1'048'576;

// The exact copies among the library's files: the groups of every size bucket (largest size
// first, each bucket's groups in the order it gave them), then stably sorted by `reclaimable`,
// largest first. A file that cannot be read, or whose size changed since it was indexed, is left
// out silently. Errors: AppError::Database while the candidates are read (after the damage rule;
// no partial list then).
Result<std::vector<DuplicateGroup>> find_exact(SearchIndex& index);

// The groups of one size bucket, each with `copies` true: files whose quick digests agree, and
// for sizes above kFullCheckAbove whose full digests agree too. Never fails: files that cannot be
// read are left out, and groups left with fewer than two files vanish.
std::vector<DuplicateGroup> split_bucket(db::SizeBucket bucket);

// SHA-256 over the file's first min(S, kQuickSpan) bytes, then (for S above kQuickSpan) its last
// min(S − kQuickSpan, kQuickSpan) bytes, where S is the recorded size: for S up to
// kFullCheckAbove that is every byte once. None when the file cannot be opened as a regular file
// without waiting (a FIFO in its place is refused, not waited for), its current size is not S,
// or a read fails.
std::optional<Sha256Digest> quick_digest(const FileRecord& record);

// SHA-256 of every byte of the file, read in kFullReadChunk pieces; none when it cannot be opened
// as a regular file without waiting or a read fails. The size is not compared.
std::optional<Sha256Digest> full_digest(const std::filesystem::path& path);

// For each quick group in turn, the sub-groups of two or more files whose full digests are equal
// (files without a digest are dropped), each in its group's order.
std::vector<std::vector<FileRecord>> confirm_groups(std::vector<std::vector<FileRecord>> groups);

// The files in keep order (stably sorted by keep_order) with `copies` and `reclaimable`; none
// for fewer than two files.
std::optional<DuplicateGroup> make_group(std::vector<FileRecord> files, bool copies);

// Sorts groups by `reclaimable`, largest first, keeping the order of equal ones.
void sort_by_reclaimable(std::vector<DuplicateGroup>& groups);

// Whether `a` is kept before `b`: more pixels first (width × height in 64 bits when both are
// known, else 0), then the larger size, the earlier `modified`, the shorter path in bytes, and
// the path's bytes compared unsigned, lower first.
bool keep_order(const FileRecord& a, const FileRecord& b);

}  // namespace duplicates

}  // namespace lumetra::index
