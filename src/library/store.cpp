#include "library/store.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include <tbb/parallel_for.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/named_arena.h"
#include "base/usable_cores.h"

namespace lumetra::index {
namespace store {
namespace {

static_assert(std::endian::native == std::endian::little, "the stored form is little-endian");

// Largest magnitude, NaN and infinities ignored (an infinity would make every value 0 and the
// scale infinite; clamping it to the largest value keeps the vector usable).
float largest_magnitude(std::span<const float> x) {
  float m = 0.0f;
  for (float v : x) {
    if (std::isfinite(v)) m = std::max(m, std::fabs(v));
  }
  return m;
}

// scale = m / limit (1.0 for m = 0); each value x / scale rounded half away from zero (what
// std::round does) and clamped to ±limit; NaN becomes 0.
template <typename Out>
Out quantize_with_limit(std::span<const float> x) {
  using Int = typename decltype(Out::values)::value_type;
  constexpr float kLimit = std::numeric_limits<Int>::max();
  Out out;
  float m = largest_magnitude(x);
  out.scale = m > 0.0f ? m / kLimit : 1.0f;
  out.values.resize(x.size());
  for (size_t k = 0; k < x.size(); ++k) {
    out.values[k] =
        std::isnan(x[k])
            ? Int{0}
            : static_cast<Int>(std::clamp(std::round(x[k] / out.scale), -kLimit, kLimit));
  }
  return out;
}

}  // namespace

QuantizedVector quantize(std::span<const float> x) {
  return quantize_with_limit<QuantizedVector>(x);
}

QueryVector quantize_query(std::span<const float> q) { return quantize_with_limit<QueryVector>(q); }

std::string encode_vector(const QuantizedVector& v) {
  std::string blob(sizeof(float) + v.values.size(), '\0');
  std::memcpy(blob.data(), &v.scale, sizeof(float));
  if (!v.values.empty()) std::memcpy(blob.data() + sizeof(float), v.values.data(), v.values.size());
  return blob;
}

QuantizedVector decode_vector(std::span<const uint8_t> blob) {
  QuantizedVector out;
  if (blob.size() < sizeof(float)) return out;
  std::memcpy(&out.scale, blob.data(), sizeof(float));
  out.values.resize(blob.size() - sizeof(float));
  if (!out.values.empty()) {
    std::memcpy(out.values.data(), blob.data() + sizeof(float), out.values.size());
  }
  return out;
}

QuantizedVector decode_vector(std::string_view blob) {
  return decode_vector(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
}

QuantizedVector reencode_raw_f32(std::span<const uint8_t> blob) {
  std::vector<float> floats(blob.size() / sizeof(float));
  if (!floats.empty()) std::memcpy(floats.data(), blob.data(), floats.size() * sizeof(float));
  return quantize(floats);
}

uint8_t kind_code(std::string_view kind) {
  if (kind == "video") return 2;
  if (kind == "document") return 1;
  return 0;
}

std::span<const ScanKernel> supported_scan_kernels() {
  static const std::vector<ScanKernel> kernels = [] {
    std::vector<ScanKernel> out = {ScanKernel::kBaseline};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) out.push_back(ScanKernel::kAvx2);
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni")) {
      out.push_back(ScanKernel::kAvx512Vnni);
    }
#endif
    return out;
  }();
  return kernels;
}

ScanKernel best_scan_kernel() { return supported_scan_kernels().back(); }

tbb::task_arena& scan_arena() {
  static NamedArena pool("lumetra-scan-", static_cast<int>(usable_cores()));
  return pool.arena();
}

}  // namespace store

namespace {

// The pairwise dot product, compiled for AVX2 and for the x86-64 baseline and chosen at load time.
// Not under ThreadSanitizer: the loader runs the clones' resolver before the sanitizer's runtime
// is set up, and the resolver's instrumentation then crashes the program at start.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define LM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LM_VECTOR_CLONES
#endif

// What a scan kernel reads: the store's arrays and the query, padded to dim values.
struct ScanInput {
  const int8_t* values;
  const float* scales;
  const int64_t* file_ids;  // null when no row is removed, which spares the scan their reads
  size_t dim;
  const int16_t* query;
  float qscale;
};

// Every kernel ends a row here, so they agree bit for bit: the int32 sums are exact up to 516
// dimensions (127 × 32767 × 516 < 2^31; the models give 128, 256 and 512), whatever order the
// products are added in.
inline float row_score(const ScanInput& in, size_t row, int32_t sum) {
  return in.file_ids != nullptr && in.file_ids[row] == EmbeddingStore::kRemovedFile
             ? store::kRemovedScore
             : (in.scales[row] * static_cast<float>(sum)) * in.qscale;
}

inline int32_t dot_from(const int8_t* v, const int16_t* q, size_t from, size_t dim) {
  int32_t sum = 0;
  for (size_t k = from; k < dim; ++k) sum += int32_t{v[k]} * int32_t{q[k]};
  return sum;
}

void score_rows_baseline(const ScanInput& in, size_t begin, size_t end, float* out) {
  for (size_t row = begin; row < end; ++row) {
    out[row - begin] = row_score(in, row, dot_from(in.values + row * in.dim, in.query, 0, in.dim));
  }
}

#if defined(__x86_64__)
// The vector kernels score four rows per pass, one from each quarter of the range, so each query
// load serves four rows while every quarter is still read front to back (four neighbouring rows
// side by side defeat the hardware prefetcher). They widen the int8 values to int16 as they are
// loaded and reduce the four rows' lanes together. Positions past the last full vector, and the
// rows left over when the range does not split into four, are added one by one. The two kernels
// differ only in vector width and multiply-add; a template cannot carry target attributes, so
// each is written out.
#define LM_AVX2 __attribute__((target("avx2")))
#define LM_AVX512_VNNI __attribute__((target("avx2,avx512f,avx512bw,avx512vnni")))

// The totals of four accumulators of eight int32 lanes, lane r holding accumulator r's.
LM_AVX2 inline __m128i sum_rows(__m256i a, __m256i b, __m256i c, __m256i d) {
  __m256i ab = _mm256_hadd_epi32(a, b);
  __m256i cd = _mm256_hadd_epi32(c, d);
  __m256i abcd = _mm256_hadd_epi32(ab, cd);
  return _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
}

// Writes the scores of rows row + r × step (r < 4) to out[r × step], given their vector totals
// over the positions before `from`.
LM_AVX2 inline void finish_rows(const ScanInput& in, size_t row, size_t step, size_t from,
                                __m128i totals, float* out) {
  alignas(16) int32_t sums[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(sums), totals);
  for (size_t r = 0; r < 4; ++r) {
    const size_t at = row + r * step;
    int32_t tail = dot_from(in.values + at * in.dim, in.query, from, in.dim);
    out[r * step] = row_score(in, at, sums[r] + tail);
  }
}

LM_AVX2 inline __m256i widen16(const int8_t* p) {
  return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

LM_AVX2 void score_rows_avx2(const ScanInput& in, size_t begin, size_t end, float* out) {
  const size_t dim = in.dim;
  const size_t full = dim - dim % 16;
  const size_t step = (end - begin) / 4;
  const size_t stride = step * dim;
  const __m256i zero = _mm256_setzero_si256();
  for (size_t row = begin; row < begin + step; ++row) {
    const int8_t* v = in.values + row * dim;
    __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (size_t k = 0; k < full; k += 16) {
      __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.query + k));
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(widen16(v + k), q));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(widen16(v + stride + k), q));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(widen16(v + 2 * stride + k), q));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(widen16(v + 3 * stride + k), q));
    }
    finish_rows(in, row, step, full, sum_rows(acc0, acc1, acc2, acc3), out + (row - begin));
  }
  score_rows_baseline(in, begin + 4 * step, end, out + 4 * step);
}

LM_AVX512_VNNI inline __m512i widen32(const int8_t* p) {
  return _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Zero-masked extracts: GCC 12 warns about the undefined source operand of the unmasked extract
// and of the cast, which it builds on that extract.
LM_AVX512_VNNI inline __m256i fold(__m512i a) {
  return _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xff, a, 0),
                          _mm512_maskz_extracti64x4_epi64(0xff, a, 1));
}

// vpdpwssd multiplies and adds in one instruction and wraps like the AVX2 adds (its saturating
// sibling would not).
LM_AVX512_VNNI void score_rows_avx512_vnni(const ScanInput& in, size_t begin, size_t end,
                                           float* out) {
  const size_t dim = in.dim;
  const size_t full = dim - dim % 32;
  const size_t step = (end - begin) / 4;
  const size_t stride = step * dim;
  const __m512i zero = _mm512_setzero_si512();
  for (size_t row = begin; row < begin + step; ++row) {
    const int8_t* v = in.values + row * dim;
    __m512i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (size_t k = 0; k < full; k += 32) {
      __m512i q = _mm512_loadu_si512(in.query + k);
      acc0 = _mm512_dpwssd_epi32(acc0, widen32(v + k), q);
      acc1 = _mm512_dpwssd_epi32(acc1, widen32(v + stride + k), q);
      acc2 = _mm512_dpwssd_epi32(acc2, widen32(v + 2 * stride + k), q);
      acc3 = _mm512_dpwssd_epi32(acc3, widen32(v + 3 * stride + k), q);
    }
    finish_rows(in, row, step, full, sum_rows(fold(acc0), fold(acc1), fold(acc2), fold(acc3)),
                out + (row - begin));
  }
  score_rows_baseline(in, begin + 4 * step, end, out + 4 * step);
}

// One row against four: a's values are widened once for all four products.
LM_AVX2 void dot_int8_x4_avx2(const int8_t* a, const int8_t* const* b, size_t n, int32_t* out) {
  const size_t full = n - n % 16;
  __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (size_t k = 0; k < full; k += 16) {
    const __m256i va = widen16(a + k);
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(widen16(b[0] + k), va));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(widen16(b[1] + k), va));
    acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(widen16(b[2] + k), va));
    acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(widen16(b[3] + k), va));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), sum_rows(acc0, acc1, acc2, acc3));
  for (size_t r = 0; r < 4; ++r) {
    for (size_t k = full; k < n; ++k) out[r] += int32_t{a[k]} * int32_t{b[r][k]};
  }
}
#endif

using ScanFn = void (*)(const ScanInput&, size_t, size_t, float*);

ScanFn scan_function(store::ScanKernel kernel) {
  switch (kernel) {
#if defined(__x86_64__)
    case store::ScanKernel::kAvx512Vnni:
      return &score_rows_avx512_vnni;
    case store::ScanKernel::kAvx2:
      return &score_rows_avx2;
#endif
    default:
      return &score_rows_baseline;
  }
}

}  // namespace

namespace store {

LM_VECTOR_CLONES
int32_t dot_int8(const int8_t* a, const int8_t* b, size_t n) {
  int32_t sum = 0;
  // A product of two int8 values fits in int16, which lets the compiler use 16-bit multiplies.
  for (size_t k = 0; k < n; ++k) sum += int16_t(int16_t{a[k]} * int16_t{b[k]});
  return sum;
}

void dot_int8_x4(const int8_t* a, const int8_t* const* b, size_t n, int32_t* out) {
  dot_int8_x4(a, b, n, out, best_scan_kernel());
}

void dot_int8_x4(const int8_t* a, const int8_t* const* b, size_t n, int32_t* out,
                 ScanKernel kernel) {
#if defined(__x86_64__)
  if (kernel != ScanKernel::kBaseline) {
    dot_int8_x4_avx2(a, b, n, out);
    return;
  }
#endif
  for (size_t r = 0; r < 4; ++r) {
    int32_t sum = 0;
    for (size_t k = 0; k < n; ++k) sum += int32_t{a[k]} * int32_t{b[r][k]};
    out[r] = sum;
  }
}

}  // namespace store

namespace {

// The room a file is written with: a quarter more than its rows, so that it is rewritten once
// per quarter of growth rather than at every append.
size_t room_for(size_t rows) { return rows + rows / 4 + 1024; }

}  // namespace

void EmbeddingStore::append(const std::vector<StoreEntry>& entries) {
  if (entries.empty()) return;
  if (!file_) {
    append_in_memory(entries);
    return;
  }
  if (!file_->sound()) return;
  const bool fixes_dim = dim_ == 0 && std::any_of(entries.begin(), entries.end(),
                                                  [](auto& e) { return !e.vector.values.empty(); });
  if (!fixes_dim && rows() + entries.size() <= file_->capacity()) {
    EmbeddingStore added;
    added.dim_ = dim_;
    added.append_in_memory(entries);
    if (file_->append(added.view_)) {
      refresh_view();
      return;
    }
  }
  // A rewrite: the content is built in memory and written to a new file in the old one's place,
  // with checksums of its own, so only content found sound is carried over.
  if (!verify()) return;
  const std::filesystem::path path = file_->path();
  const int64_t nonce = file_->stamped().nonce;
  move_into_memory();
  append_in_memory(entries);
  (void)keep_in_file(path, {nonce, kChanging});
}

void EmbeddingStore::append_in_memory(const std::vector<StoreEntry>& entries) {
  for (const StoreEntry& e : entries) {
    const std::vector<int8_t>& v = e.vector.values;
    if (dim_ == 0 && !v.empty()) {
      dim_ = v.size();
      values_.reserve(std::max(reserved_rows_, ids_.size() + entries.size()) * dim_);
      // Rows appended while dim was unknown had no values: they become rows of zeros.
      values_.assign(ids_.size() * dim_, 0);
    }
    size_t copied = std::min(v.size(), dim_);
    values_.insert(values_.end(), v.begin(), v.begin() + static_cast<ptrdiff_t>(copied));
    values_.resize(values_.size() + (dim_ - copied), 0);
    scales_.push_back(e.vector.scale);
    ids_.push_back(e.id);
    file_ids_.push_back(e.file_id);
    text_flags_.push_back(e.text ? 1 : 0);
    kinds_.push_back(store::kind_code(e.kind));
  }
  refresh_view();
}

void EmbeddingStore::refresh_view() {
  if (file_) {
    view_ = file_->columns(file_->rows());
    return;
  }
  view_ = {ids_.size(),        dim_,         values_.data(),
           scales_.data(),     ids_.data(),  file_ids_.data(),
           text_flags_.data(), kinds_.data()};
}

void EmbeddingStore::move_into_memory() {
  if (!file_) return;
  const VectorColumns c = view_;
  values_.assign(c.values, c.values + c.rows * c.dim);
  scales_.assign(c.scales, c.scales + c.rows);
  ids_.assign(c.ids, c.ids + c.rows);
  file_ids_.assign(c.file_ids, c.file_ids + c.rows);
  text_flags_.assign(c.text, c.text + c.rows);
  kinds_.assign(c.kinds, c.kinds + c.rows);
  file_.reset();
  refresh_view();
}

std::optional<EmbeddingStore> EmbeddingStore::from_file(const std::filesystem::path& path,
                                                        VectorStamp stamp) {
  std::optional<VectorFile> file = VectorFile::open(path, stamp);
  if (!file) return std::nullopt;
  EmbeddingStore store;
  store.dim_ = file->dim();
  store.removed_ = file->removed();
  store.file_ = std::move(file);
  store.refresh_view();
  return store;
}

Result<void> EmbeddingStore::keep_in_file(const std::filesystem::path& path, VectorStamp stamp) {
  move_into_memory();
  VectorFile file = LM_TRY(VectorFile::create(path, view_, removed_, room_for(rows()), stamp));
  file_ = std::move(file);
  // The mapping holds the content now.
  values_ = {};
  scales_ = {};
  ids_ = {};
  file_ids_ = {};
  text_flags_ = {};
  kinds_ = {};
  refresh_view();
  return {};
}

void EmbeddingStore::prefault() const {
  if (!file_) return;
  constexpr size_t kSlice = 65536;
  const size_t n = rows();
  store::scan_arena().execute([&] {
    tbb::parallel_for(size_t{0}, (n + kSlice - 1) / kSlice, [&](size_t slice) {
      file_->prefault(slice * kSlice, std::min(n, (slice + 1) * kSlice));
    });
  });
}

bool EmbeddingStore::verify() const {
  if (!file_ || file_->checked() == VectorFile::Checked::kSound) return true;
  if (!file_->sound()) return false;
  // On the calling thread alone: the scan pool's threads stay free for the searches meanwhile.
  bool sound = true;
  for (size_t b = 0; b < file_->blocks() && sound; ++b) sound = file_->verify_block(b);
  file_->set_checked(sound ? VectorFile::Checked::kSound : VectorFile::Checked::kDamaged);
  return sound;
}

void EmbeddingStore::stamp(VectorStamp stamp) {
  if (!file_ || !file_->sound()) return;
  if (!file_->stamp(stamp) && verify()) move_into_memory();
}

void EmbeddingStore::reserve(size_t rows) {
  if (file_) return;
  reserved_rows_ = rows;
  if (dim_ != 0) values_.reserve(rows * dim_);
  scales_.reserve(rows);
  ids_.reserve(rows);
  file_ids_.reserve(rows);
  text_flags_.reserve(rows);
  kinds_.reserve(rows);
}

void EmbeddingStore::remove_files(const std::unordered_set<int64_t>& file_ids) {
  if (empty() || file_ids.empty() || !sound()) return;
  std::vector<size_t> gone;
  for (size_t row = 0; row < rows(); ++row) {
    const int64_t f = view_.file_ids[row];
    if (f != kRemovedFile && file_ids.contains(f)) gone.push_back(row);
  }
  if (gone.empty()) return;
  if (file_ && !file_->mark_removed(gone)) {
    // Only content found sound goes into memory: a damaged store is left to its rebuild.
    if (!verify()) return;
    move_into_memory();
  }
  if (!file_) {
    for (size_t row : gone) file_ids_[row] = kRemovedFile;
  }
  removed_ += gone.size();
  if (4 * removed_ > rows()) compact();
}

void EmbeddingStore::compact() {
  std::optional<std::filesystem::path> path;
  int64_t nonce = 0;
  if (file_) {
    if (!verify()) return;
    path = file_->path();
    nonce = file_->stamped().nonce;
    move_into_memory();
  }
  size_t out = 0;
  for (size_t row = 0; row < ids_.size(); ++row) {
    if (file_ids_[row] == kRemovedFile) continue;
    if (out != row) {
      // A store of rows without values has no buffer to move within.
      if (dim_ != 0) {
        std::memmove(values_.data() + out * dim_, values_.data() + row * dim_, dim_);
      }
      scales_[out] = scales_[row];
      ids_[out] = ids_[row];
      file_ids_[out] = file_ids_[row];
      text_flags_[out] = text_flags_[row];
      kinds_[out] = kinds_[row];
    }
    ++out;
  }
  values_.resize(out * dim_);
  scales_.resize(out);
  ids_.resize(out);
  file_ids_.resize(out);
  text_flags_.resize(out);
  kinds_.resize(out);
  removed_ = 0;
  refresh_view();
  if (path) (void)keep_in_file(*path, {nonce, kChanging});
}

void EmbeddingStore::replace_files(std::span<const int64_t> file_ids,
                                   const std::vector<StoreEntry>& entries) {
  remove_files(std::unordered_set<int64_t>(file_ids.begin(), file_ids.end()));
  append(entries);
}

std::unordered_map<int64_t, size_t> EmbeddingStore::index_by_id() const {
  std::unordered_map<int64_t, size_t> map;
  map.reserve(rows() - removed_);
  for (size_t row = 0; row < rows(); ++row) {
    if (live(row)) map[id(row)] = row;
  }
  return map;
}

float EmbeddingStore::similarity(size_t a, size_t b) const {
  return store::similarity(row_values(a), scale(a), row_values(b), scale(b));
}

std::vector<float> EmbeddingStore::vector_of(size_t row) const {
  std::vector<float> out;
  out.reserve(dim_);
  for (int8_t v : row_values(row)) out.push_back(static_cast<float>(v) * scale(row));
  return out;
}

void EmbeddingStore::score_range(const store::QueryVector& query, size_t begin, size_t end,
                                 float* out) const {
  score_range(query, begin, end, out, store::best_scan_kernel());
}

void EmbeddingStore::score_range(const store::QueryVector& query, size_t begin, size_t end,
                                 float* out, store::ScanKernel kernel) const {
  // The kernel always runs over dim values: a shorter query is padded with zeros, which adds
  // nothing, and a longer one is cut.
  const int16_t* q = query.values.data();
  std::vector<int16_t> padded;
  if (query.values.size() < dim_) {
    padded.assign(dim_, 0);
    std::copy(query.values.begin(), query.values.end(), padded.begin());
    q = padded.data();
  }
  const ScanInput in{view_.values, view_.scales, removed_ > 0 ? view_.file_ids : nullptr, dim_, q,
                     query.scale};
  scan_function(kernel)(in, begin, end, out);
}

std::vector<float> EmbeddingStore::score_all(std::span<const float> query) const {
  std::vector<float> scores;
  score_all(query, scores);
  return scores;
}

void EmbeddingStore::score_all(std::span<const float> query, std::vector<float>& scores) const {
  constexpr size_t kParallelFrom = 32768;
  constexpr size_t kSlice = 8192;
  const size_t rows = this->rows();
  scores.resize(rows);
  if (rows == 0) return;
  // Only the positions that are scored count towards the query's scale.
  store::QueryVector q = store::quantize_query(query.first(std::min(query.size(), dim_)));
  q.values.resize(dim_, 0);
  const store::ScanKernel kernel = store::best_scan_kernel();
  if (rows < kParallelFrom) {
    score_range(q, 0, rows, scores.data(), kernel);
    return;
  }
  store::scan_arena().execute([&] {
    tbb::parallel_for(size_t{0}, (rows + kSlice - 1) / kSlice, [&](size_t slice) {
      const size_t begin = slice * kSlice;
      score_range(q, begin, std::min(begin + kSlice, rows), scores.data() + begin, kernel);
    });
  });
}

std::vector<size_t> EmbeddingStore::pick_references(
    std::span<const std::pair<size_t, float>> candidates) const {
  constexpr size_t kMaxReferences = 12;
  constexpr float kTooSimilar = 0.85f;
  std::vector<std::pair<size_t, float>> sorted(candidates.begin(), candidates.end());
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
    int32_t ka = store::total_order_key(a.second);
    int32_t kb = store::total_order_key(b.second);
    return ka != kb ? ka > kb : a.first < b.first;
  });
  std::vector<size_t> chosen;
  for (const auto& candidate : sorted) {
    const size_t row = candidate.first;
    bool distinct = std::all_of(chosen.begin(), chosen.end(),
                                [&](size_t c) { return similarity(row, c) < kTooSimilar; });
    if (distinct) chosen.push_back(row);
    if (chosen.size() == kMaxReferences) break;
  }
  return chosen;
}

}  // namespace lumetra::index
