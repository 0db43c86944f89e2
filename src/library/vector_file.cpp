/*
 * Keeps rows of vector data in one file of fixed capacity, writing with pwrite and reading through
 * a shared read-only mapping of the same file. On Linux such a mapping shows pwrite's bytes at
 * once, and the checksum code relies on it to hash rows just written. create() builds a file and
 * open() accepts one whose header fits; append() and mark_removed() then change rows and the
 * checksums of their blocks. New rows count for a later open() only once stamp() has put the new
 * row count in the header. Offsets all come from vector_file_layout(), computed from the capacity
 * and dimension.
 */
#include "library/vector_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/siphash.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

// Header and columns are copied to and from the file as raw memory, so the host's byte order is
// the file's.
static_assert(std::endian::native == std::endian::little, "the file is little-endian");

constexpr std::array<char, 8> kMagic = {'L', 'M', 'V', 'E', 'C', 'T', 'O', 'R'};
constexpr uint32_t kFormatVersion = 2;
// A multiple of kColumnAlign, so the values column that follows needs no rounding.
constexpr size_t kHeaderSize = 4096;
constexpr size_t kColumnAlign = 64;
// Fixed keys: the checksums guard against torn, rotten or foreign bytes, not against an adversary.
constexpr uint64_t kChecksumKey0 = 0x6c756d6574726176;
constexpr uint64_t kChecksumKey1 = 0x6563746f72733031;

// Stored as raw bytes. The fields leave no padding (8 + 4 + 4 + 7 * 8 = 72), so the checksum
// hashes just the 64 bytes of the fields before it.
struct Header {
  std::array<char, 8> magic;
  uint32_t version;
  uint32_t dim;
  uint64_t capacity;
  uint64_t rows;
  uint64_t removed;
  uint64_t block_rows;
  int64_t nonce;
  int64_t generation;
  uint64_t checksum;  // SipHash-2-4 of the bytes before it
};
static_assert(sizeof(Header) == 72);

// The blocks' checksums take SipHash-1-3: the start checks every byte of the file with it, and a
// change rehashes one block under "index lock".
uint64_t block_checksum(const VectorColumns& c, size_t block) {
  // The last block may be partly filled: with 600 rows, block 2 begins at row 512 and has n = 88.
  // A block past the rows would make the subtraction wrap, so callers pass only blocks in use.
  const size_t begin = block * kBlockRows;
  const size_t n = std::min(c.rows, begin + kBlockRows) - begin;
  SipHasher h(1, 3, kChecksumKey0, kChecksumKey1);
  // With the block's number hashed in, a block copied to another place together with its checksum
  // does not match there.
  h.write_u64(block);
  const auto bytes = [&](const void* column, size_t width) {
    h.write(std::span(static_cast<const uint8_t*>(column) + begin * width, n * width));
  };
  // The order and widths of the columns are part of the file format: changing them makes the
  // blocks of existing files fail their check.
  bytes(c.values, c.dim);
  bytes(c.scales, sizeof(float));
  bytes(c.ids, sizeof(int64_t));
  bytes(c.file_ids, sizeof(int64_t));
  bytes(c.text, 1);
  bytes(c.kinds, 1);
  return h.finish();
}

// Rounds up: 0 rows take 0 blocks, 256 take 1 and 257 take 2.
size_t blocks_for(size_t rows) { return (rows + kBlockRows - 1) / kBlockRows; }

uint64_t checksum_of(const Header& h) {
  return siphash(2, 4, kChecksumKey0, kChecksumKey1,
                 std::span(reinterpret_cast<const uint8_t*>(&h), offsetof(Header, checksum)));
}

// The next multiple of 64, or n itself when it is one: 4097 gives 4160, 4096 stays.
size_t align_up(size_t n) { return (n + kColumnAlign - 1) / kColumnAlign * kColumnAlign; }

// pwrite may take only part of the bytes, so the loop goes on from where it stopped. A return of 0
// sets no errno and is reported as EIO, which also keeps the loop from spinning.
Result<void> write_at(int fd, const void* data, size_t size, size_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return fail(AppError::io(std::error_code(n < 0 ? errno : EIO, std::generic_category())));
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<size_t>(n);
  }
  return {};
}

Result<void> sync_data(int fd) {
  if (::fdatasync(fd) != 0)
    return fail(AppError::io(std::error_code(errno, std::generic_category())));
  return {};
}

// Writes the rows of `c` at row `at` of every column.
Result<void> write_rows(int fd, const VectorFileLayout& o, size_t at, const VectorColumns& c) {
  if (c.rows == 0) return {};
  // Each offset is the column's start plus `at` times its width. Nothing here checks the capacity:
  // rows beyond it would run into the next column.
  LM_TRY(write_at(fd, c.values, c.rows * c.dim, o.values + at * c.dim));
  LM_TRY(write_at(fd, c.scales, c.rows * sizeof(float), o.scales + at * sizeof(float)));
  LM_TRY(write_at(fd, c.ids, c.rows * sizeof(int64_t), o.ids + at * sizeof(int64_t)));
  LM_TRY(write_at(fd, c.file_ids, c.rows * sizeof(int64_t), o.file_ids + at * sizeof(int64_t)));
  LM_TRY(write_at(fd, c.text, c.rows, o.text + at));
  return write_at(fd, c.kinds, c.rows, o.kinds + at);
}

}  // namespace

// For capacity 1000 and dim 100: values at 4096, scales at 104128 (104096 rounded up), ids at
// 108160, file_ids at 116160, text at 124160, kinds at 125160, checksums at 126208, and 4
// checksums end the file at 126240. file_ids follows ids without rounding and is still 8-byte
// aligned.
VectorFileLayout vector_file_layout(size_t capacity, size_t dim) {
  VectorFileLayout o{};
  o.values = kHeaderSize;
  o.scales = align_up(o.values + capacity * dim);
  o.ids = align_up(o.scales + capacity * sizeof(float));
  o.file_ids = o.ids + capacity * sizeof(int64_t);
  o.text = o.file_ids + capacity * sizeof(int64_t);
  o.kinds = o.text + capacity;
  o.checksums = align_up(o.kinds + capacity);
  o.size = o.checksums + blocks_for(capacity) * sizeof(uint64_t);
  return o;
}

// The member defaults leave map_ null, so the assignment finds no mapping of this object's to
// release.
VectorFile::VectorFile(VectorFile&& other) noexcept { *this = std::move(other); }

VectorFile& VectorFile::operator=(VectorFile&& other) noexcept {
  if (this == &other) return *this;
  if (map_ != nullptr) ::munmap(map_, map_size_);
  path_ = std::move(other.path_);
  fd_ = std::move(other.fd_);
  // Leaves `other` without a mapping, so its destructor does not unmap the range this object now
  // owns.
  map_ = std::exchange(other.map_, nullptr);
  map_size_ = std::exchange(other.map_size_, 0);
  dim_ = other.dim_;
  capacity_ = other.capacity_;
  rows_ = other.rows_;
  removed_ = other.removed_;
  stamp_ = other.stamp_;
  // An atomic cannot be moved, so its value is carried over by hand.
  checked_.store(other.checked(), std::memory_order_relaxed);
  return *this;
}

VectorFile::~VectorFile() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
}

std::optional<VectorFile> VectorFile::open(const fs::path& path, VectorStamp expected) {
  VectorFile file;
  // Opened for writing although the mapping is read-only, because later changes go through this
  // descriptor.
  file.fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!file.fd_) return std::nullopt;
  struct stat st {};
  Header h{};
  if (::fstat(file.fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) < kHeaderSize ||
      ::pread(file.fd_.get(), &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
    return std::nullopt;
  }
  // The checksum shows the fields are as written; the comparisons after it keep rows within
  // capacity and the block size equal to this build's. kChanging is refused even when expected,
  // since a half-changed file carries that very generation.
  if (h.magic != kMagic || h.version != kFormatVersion || h.checksum != checksum_of(h) ||
      h.rows > h.capacity || h.removed > h.rows || h.block_rows != kBlockRows ||
      VectorStamp{h.nonce, h.generation} != expected || expected.generation == kChanging) {
    return std::nullopt;
  }
  // The size must be exactly what capacity and dimension give, so every offset derived later lies
  // inside the mapping. The columns themselves are unchecked here, and checked_ stays kNotYet.
  const VectorFileLayout o = vector_file_layout(h.capacity, h.dim);
  if (static_cast<size_t>(st.st_size) != o.size || !file.map(path, o.size)) return std::nullopt;
  file.dim_ = h.dim;
  file.capacity_ = h.capacity;
  file.rows_ = h.rows;
  file.removed_ = h.removed;
  file.stamp_ = expected;
  return file;
}

Result<VectorFile> VectorFile::create(const fs::path& path, const VectorColumns& content,
                                      size_t removed, size_t capacity, VectorStamp stamp) {
  // Beside the target, hence normally on the same file system, where rename replaces the old file
  // in one step.
  const fs::path temp = path.string() + ".new";
  std::error_code ec;
  // A leftover from an interrupted run would make the O_EXCL open below fail.
  fs::remove(temp, ec);
  VectorFile file;
  file.fd_ =
      UniqueFd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.fd_) return fail(AppError::io(std::error_code(errno, std::generic_category())));
  const VectorFileLayout o = vector_file_layout(capacity, content.dim);
  file.dim_ = content.dim;
  file.capacity_ = capacity;
  // Unused rows stay holes: the file takes the disk space of its rows only.
  Result<void> written = [&]() -> Result<void> {
    if (::ftruncate(file.fd_.get(), static_cast<off_t>(o.size)) != 0) {
      return fail(AppError::io(std::error_code(errno, std::generic_category())));
    }
    LM_TRY(write_rows(file.fd_.get(), o, 0, content));
    std::vector<uint64_t> sums(blocks_for(content.rows));
    // Hashed from the caller's memory, since the new file has no mapping yet.
    for (size_t b = 0; b < sums.size(); ++b) sums[b] = block_checksum(content, b);
    LM_TRY(write_at(file.fd_.get(), sums.data(), sums.size() * sizeof(uint64_t), o.checksums));
    // write_header() takes the counts from the members, so they are set first.
    file.rows_ = content.rows;
    file.removed_ = removed;
    LM_TRY(file.write_header(stamp));
    // Flushed before the rename, so that after a crash `path` does not name a file whose data
    // never reached the disk.
    LM_TRY(sync_data(file.fd_.get()));
    fs::rename(temp, path, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
  }();
  if (!written) {
    fs::remove(temp, ec);
    return fail(std::move(written).error());
  }
  flush_folder(path.parent_path());
  if (!file.map(path, o.size)) {
    return fail(AppError::io(std::error_code(errno, std::generic_category())));
  }
  file.set_checked(Checked::kSound);
  return file;
}

// `rows` is only passed through, so it must not exceed the capacity. Changes never remap the file:
// pointers handed out earlier stay valid and show later writes.
VectorColumns VectorFile::columns(size_t rows) const {
  const VectorFileLayout o = vector_file_layout(capacity_, dim_);
  const auto* base = static_cast<const uint8_t*>(map_);
  return {rows,
          dim_,
          reinterpret_cast<const int8_t*>(base + o.values),
          reinterpret_cast<const float*>(base + o.scales),
          reinterpret_cast<const int64_t*>(base + o.ids),
          reinterpret_cast<const int64_t*>(base + o.file_ids),
          base + o.text,
          base + o.kinds};
}

void VectorFile::prefault(size_t begin, size_t end) const {
  if (begin >= end) return;
  const VectorFileLayout o = vector_file_layout(capacity_, dim_);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  auto* base = static_cast<uint8_t*>(map_);
  // Column by column: the room past the rows is holes, which would take memory if mapped in.
  const std::pair<size_t, size_t> columns[] = {{o.values, dim_},
                                               {o.scales, sizeof(float)},
                                               {o.ids, sizeof(int64_t)},
                                               {o.file_ids, sizeof(int64_t)},
                                               {o.text, 1},
                                               {o.kinds, 1}};
  for (const auto& [offset, width] : columns) {
    // madvise needs a page-aligned start, so it is rounded down: with 4096-byte pages, offset
    // 104128 becomes 102400. Kernels without MADV_POPULATE_READ return an error, which is ignored.
    const size_t from = (offset + begin * width) / page * page;
    const size_t to = offset + end * width;
    if (to > from) (void)::madvise(base + from, to - from, MADV_POPULATE_READ);
  }
}

bool VectorFile::whole() const {
  struct stat st {};
  // A longer file passes, as every mapped page is still backed; a failing fstat counts as damage.
  if (::fstat(fd_.get(), &st) == 0 && static_cast<size_t>(st.st_size) >= map_size_) return true;
  set_checked(Checked::kDamaged);
  return false;
}

// Hashes up to rows_, so the last block matches only while rows_ is the count its checksum was
// written for. `block` must be below blocks().
bool VectorFile::verify_block(size_t block) const {
  const auto* sums = reinterpret_cast<const uint64_t*>(
      static_cast<const uint8_t*>(map_) + vector_file_layout(capacity_, dim_).checksums);
  return block_checksum(columns(rows_), block) == sums[block];
}

Result<void> VectorFile::check_before_change(size_t block) const {
  if (!whole() || checked() == Checked::kDamaged) {
    return fail(AppError::io(std::make_error_code(std::errc::io_error)));
  }
  // An append that starts a new block has no old checksum to compare: with 512 rows it passes
  // block 2 while blocks() is 2. A passing block leaves checked_ at kNotYet, as the others are
  // still unknown.
  if (checked() == Checked::kNotYet && block < blocks() && !verify_block(block)) {
    set_checked(Checked::kDamaged);
    return fail(AppError::io(std::make_error_code(std::errc::io_error)));
  }
  return {};
}

// Reads the rows back through the mapping, so the row data must be written and rows_ updated
// before the call.
Result<void> VectorFile::write_checksums(size_t first, size_t end) {
  std::vector<uint64_t> sums;
  const VectorColumns c = columns(rows_);
  for (size_t b = first; b < end; ++b) sums.push_back(block_checksum(c, b));
  return write_at(fd_.get(), sums.data(), sums.size() * sizeof(uint64_t),
                  vector_file_layout(capacity_, dim_).checksums + first * sizeof(uint64_t));
}

Result<void> VectorFile::append(const VectorColumns& rows) {
  if (rows.rows == 0) return {};
  LM_TRY(check_before_change(rows_ / kBlockRows));
  LM_TRY(write_rows(fd_.get(), vector_file_layout(capacity_, dim_), rows_, rows));
  // Taken before rows_ grows: 10 rows added to 250 give first = 0 and blocks() = 2, so both the
  // filled-up block 0 and the new block 1 get checksums. A failed row write returns earlier and
  // leaves rows_ as it was.
  const size_t first = rows_ / kBlockRows;
  rows_ += rows.rows;
  return write_checksums(first, blocks());
}

Result<void> VectorFile::mark_removed(std::span<const size_t> rows) {
  if (rows.empty()) return {};
  // All blocks are checked before anything is written. Ascending rows keep a block's rows
  // adjacent, so each block is checked once: rows 3, 9 and 300 check block 0, then block 1.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i == 0 || rows[i] / kBlockRows != rows[i - 1] / kBlockRows) {
      LM_TRY(check_before_change(rows[i] / kBlockRows));
    }
  }
  // Done once per run of changes: stamp_ stays kChanging until stamp() is called with a real
  // generation. Without the flush, the kernel could write changed rows to disk ahead of this
  // header.
  if (stamp_.generation != kChanging) {
    LM_TRY(write_header({stamp_.nonce, kChanging}));
    LM_TRY(sync_data(fd_.get()));
  }
  const VectorFileLayout o = vector_file_layout(capacity_, dim_);
  const int64_t gone = -1;
  for (size_t row : rows) {
    LM_TRY(write_at(fd_.get(), &gone, sizeof gone, o.file_ids + row * sizeof(int64_t)));
  }
  // Adds every row given, so a row passed twice or already removed would be counted again.
  removed_ += rows.size();
  // A second pass, after all the marks are in place, hashes each touched block once.
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t block = rows[i] / kBlockRows;
    if (i == 0 || block != rows[i - 1] / kBlockRows) LM_TRY(write_checksums(block, block + 1));
  }
  return {};
}

Result<void> VectorFile::stamp(VectorStamp stamp) {
  // The rows must be on disk before a header that vouches for them. A kChanging header vouches for
  // nothing and needs no flush first.
  if (stamp.generation != kChanging) LM_TRY(sync_data(fd_.get()));
  return write_header(stamp);
}

// The members are set only on success, so after a failure the destructor has nothing to unmap.
bool VectorFile::map(const fs::path& path, size_t size) {
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_.get(), 0);
  if (map == MAP_FAILED) return false;
  path_ = path;
  map_ = map;
  map_size_ = size;
  return true;
}

Result<void> VectorFile::write_header(VectorStamp stamp) {
  Header h{};
  h.magic = kMagic;
  h.version = kFormatVersion;
  h.dim = static_cast<uint32_t>(dim_);
  h.capacity = capacity_;
  h.rows = rows_;
  h.removed = removed_;
  h.block_rows = kBlockRows;
  h.nonce = stamp.nonce;
  h.generation = stamp.generation;
  // Computed last, because it covers all the fields set above.
  h.checksum = checksum_of(h);
  LM_TRY(write_at(fd_.get(), &h, sizeof h, 0));
  // Changed only after the write succeeded, so stamped() does not report a stamp whose write
  // failed.
  stamp_ = stamp;
  return {};
}

}  // namespace lumetra::index
