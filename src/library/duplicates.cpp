/*
 * Finds files with the same content by ever more costly comparisons: equal size from the database,
 * then a digest of the first and last bytes, then, for larger files, a digest of the whole.
 * find_exact drives it, handing each size bucket to split_bucket on a worker thread and merging
 * the results. A file that cannot be read simply drops out of its group instead of failing the
 * scan. In each finished group the file to keep stands first, and reclaimable is the size of the
 * rest.
 */
#include "library/duplicates.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "base/file_util.h"
#include "library/search_index.h"
#include "library/store.h"

namespace lumetra::index {

// full_digest passes no piece size of its own, so this keeps kFullReadChunk true to what
// sha256_of_stream really reads.
static_assert(duplicates::kFullReadChunk == kSha256ReadBytes,
              "the full digest reads in the pieces of sha256_of_stream");

nlohmann::ordered_json DuplicateGroup::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const FileRecord& file : files) list.push_back(file.to_json());
  out["files"] = std::move(list);
  out["copies"] = copies;
  out["reclaimable"] = reclaimable;
  return out;
}

namespace db {

// Empty files are left out, as they would all match one another. Ordering by size puts equal sizes
// next to each other, so comparing a row with the last bucket is enough: sizes 9, 9, 5, 5 give two
// buckets, the larger size first.
Result<std::vector<SizeBucket>> size_buckets(Database& conn) {
  Statement st = LM_TRY(conn.prepare(
      "SELECT id, folder_id, path, name, kind, size, modified, width, height, thumb, duration FROM "
      "files\n"
      "     WHERE size > 0 AND size IN (SELECT size FROM files WHERE size > 0 GROUP BY size HAVING "
      "COUNT(*) > 1)\n"
      "     ORDER BY size DESC, id"));
  std::vector<SizeBucket> buckets;
  while (LM_TRY(st.step())) {
    Result<FileRecord> read = FileRecord::from_row(st);
    // One unreadable row must not cost the user the whole scan; its copies are found without it.
    if (!read) continue;
    FileRecord record = std::move(*read);
    // A bucket gets its first record right after it is made, so front() always has something to
    // read.
    if (buckets.empty() || buckets.back().front().size != record.size) buckets.emplace_back();
    buckets.back().push_back(std::move(record));
  }
  // The query gives at least two rows of a size, but a skipped unreadable row can leave a bucket
  // with one.
  std::erase_if(buckets, [](const SizeBucket& bucket) { return bucket.size() < 2; });
  return buckets;
}

}  // namespace db

namespace duplicates {
namespace {

using Digest = Sha256Digest;

// The records of `records` per digest, each list in the records' order; records without a
// digest are dropped. Only the lists of two or more are returned.
template <typename DigestOf>
std::vector<std::vector<FileRecord>> by_digest(std::vector<FileRecord> records,
                                               DigestOf&& digest_of) {
  // The groups come out in digest order, whatever order the records came in.
  std::map<Digest, std::vector<FileRecord>> lists;
  for (FileRecord& record : records) {
    std::optional<Digest> digest = digest_of(record);
    if (digest) lists[*digest].push_back(std::move(record));
  }
  std::vector<std::vector<FileRecord>> groups;
  for (auto& [digest, list] : lists) {
    if (list.size() >= 2) groups.push_back(std::move(list));
  }
  return groups;
}

// A missing width or height counts as 0 pixels. Both sides are widened before multiplying, since
// 70000 x 70000 = 4,900,000,000 does not fit in 32 bits.
uint64_t pixel_count(const FileRecord& r) {
  return r.width && r.height ? uint64_t{*r.width} * uint64_t{*r.height} : 0;
}

}  // namespace

// A file whose size no longer matches its record gives no digest, as it does not belong in its
// size bucket any more.
std::optional<Sha256Digest> quick_digest(const FileRecord& record) {
  Result<RegularFile> file = open_regular_file(record.path);
  if (!file || file->size != record.size) return std::nullopt;
  const uint64_t size = record.size;
  const size_t head = static_cast<size_t>(std::min(size, kQuickSpan));
  // The tail starts where the head ends or later, so no byte is read twice. With a span S, a file
  // of 1.5 S has a head of S and a tail of 0.5 S, which is all of it; one of 3 S leaves the middle
  // S unread. Full coverage therefore ends at 2 S, and kFullCheckAbove must not be higher.
  const size_t tail =
      size > kQuickSpan ? static_cast<size_t>(std::min(size - kQuickSpan, kQuickSpan)) : 0;
  auto buf = std::make_unique_for_overwrite<unsigned char[]>(head + tail);
  if (!read_exactly_at(file->fd.get(), buf.get(), head, 0)) return std::nullopt;
  if (tail > 0 && !read_exactly_at(file->fd.get(), buf.get() + head, tail, size - tail)) {
    return std::nullopt;
  }
  Result<Sha256> sha = Sha256::start();
  if (!sha) return std::nullopt;
  sha->update(buf.get(), head + tail);
  return sha->finish();
}

std::optional<Sha256Digest> full_digest(const std::filesystem::path& path) {
  Result<RegularFile> file = open_regular_file(path);
  if (!file) return std::nullopt;
  Result<Sha256Digest> digest = sha256_of_stream(file->fd.get());
  if (!digest) return std::nullopt;
  return *digest;
}

// Splits each group again by full digest. If A, B and C share a quick digest but only A and B a
// full one, the result is A and B, and C is dropped.
std::vector<std::vector<FileRecord>> confirm_groups(std::vector<std::vector<FileRecord>> groups) {
  std::vector<std::vector<FileRecord>> confirmed;
  for (std::vector<FileRecord>& group : groups) {
    for (std::vector<FileRecord>& sub :
         by_digest(std::move(group), [](const FileRecord& r) { return full_digest(r.path); })) {
      confirmed.push_back(std::move(sub));
    }
  }
  return confirmed;
}

std::vector<DuplicateGroup> split_bucket(db::SizeBucket bucket) {
  if (bucket.empty()) return {};
  // Read before the bucket is moved away below.
  const uint64_t size = bucket.front().size;
  std::vector<std::vector<FileRecord>> groups = by_digest(std::move(bucket), quick_digest);
  // Up to kFullCheckAbove the quick digest already covers every byte.
  if (size > kFullCheckAbove) groups = confirm_groups(std::move(groups));
  std::vector<DuplicateGroup> out;
  for (std::vector<FileRecord>& files : groups) {
    if (std::optional<DuplicateGroup> group = make_group(std::move(files), true)) {
      out.push_back(std::move(*group));
    }
  }
  return out;
}

// Sorts the file to keep first: more pixels, then more bytes, then the earlier modified time, then
// the shorter path. The last comparison, of the paths themselves, makes the order independent of
// the input unless two paths are equal.
bool keep_order(const FileRecord& a, const FileRecord& b) {
  const uint64_t pa = pixel_count(a);
  const uint64_t pb = pixel_count(b);
  if (pa != pb) return pa > pb;
  if (a.size != b.size) return a.size > b.size;
  if (a.modified != b.modified) return a.modified < b.modified;
  if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
  // std::string compares char_traits<char>, which orders as unsigned char.
  return a.path < b.path;
}

std::optional<DuplicateGroup> make_group(std::vector<FileRecord> files, bool copies) {
  if (files.size() < 2) return std::nullopt;
  std::stable_sort(files.begin(), files.end(), keep_order);
  DuplicateGroup group;
  group.copies = copies;
  // Starts at 1 because the first file after sorting is the one kept: three copies of 10 bytes
  // give 20.
  for (size_t i = 1; i < files.size(); ++i) group.reclaimable += files[i].size;
  group.files = std::move(files);
  return group;
}

// Ties keep their order. In find_exact two copies of 20 bytes and three of 10 both free 20, and
// the group of larger files stays ahead.
void sort_by_reclaimable(std::vector<DuplicateGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.reclaimable > b.reclaimable; });
}

Result<std::vector<DuplicateGroup>> find_exact(SearchIndex& index) {
  // Only the query runs inside on_library; the files are read after it has returned.
  std::vector<db::SizeBucket> buckets = LM_TRY(index.on_library(db::size_buckets));
  // One task per bucket: a bucket's files are read one after another by one worker.
  std::vector<std::vector<DuplicateGroup>> per_bucket(buckets.size());
  store::scan_arena().execute([&] {
    // A grain of 1 with simple_partitioner splits the range down to single buckets. The call
    // returns when all of them are done, so per_bucket can be read afterwards without a lock.
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, buckets.size(), 1),
        [&](const tbb::blocked_range<size_t>& range) {
          for (size_t b = range.begin(); b != range.end(); ++b) {
            // Each task touches only its own index in two vectors that do not grow meanwhile, so
            // no lock is needed.
            per_bucket[b] = split_bucket(std::move(buckets[b]));
          }
        },
        tbb::simple_partitioner());
  });
  std::vector<DuplicateGroup> groups;
  // Merging by index keeps the result independent of which worker finished first.
  for (std::vector<DuplicateGroup>& list : per_bucket) {
    for (DuplicateGroup& group : list) groups.push_back(std::move(group));
  }
  sort_by_reclaimable(groups);
  return groups;
}

}  // namespace duplicates

}  // namespace lumetra::index
