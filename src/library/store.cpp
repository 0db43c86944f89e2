#include "library/store.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "base/named_arena.h"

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

tbb::task_arena& scan_arena() {
  static NamedArena pool("lumetra-scan-",
                         static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return pool.arena();
}

}  // namespace store

namespace {

// The hot loops, compiled for AVX2 and for the x86-64 baseline and chosen at load time; both turn
// the int8 × int16 products into pmaddwd, the integer multiply-add of pairs. (An AVX-512 clone
// was slower on the AMD machines measured, and GCC 12 can only pick a VNNI clone by CPU model.)
// The int32 sums are exact up to 516 dimensions (127 × 32767 × 516 < 2^31); the models give 256
// and 128.
// Not under ThreadSanitizer: the loader runs the clones' resolver before the sanitizer's runtime
// is set up, and the resolver's instrumentation then crashes the program at start.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define LM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LM_VECTOR_CLONES
#endif

LM_VECTOR_CLONES
void score_rows(const int8_t* values, const float* scales, const int64_t* file_ids, size_t dim,
                const int16_t* query, float qscale, size_t begin, size_t end, float* out) {
  for (size_t row = begin; row < end; ++row) {
    const int8_t* v = values + row * dim;
    int32_t sum = 0;
    for (size_t k = 0; k < dim; ++k) sum += int32_t{v[k]} * int32_t{query[k]};
    out[row - begin] = file_ids[row] == EmbeddingStore::kRemovedFile
                           ? store::kRemovedScore
                           : (scales[row] * static_cast<float>(sum)) * qscale;
  }
}

LM_VECTOR_CLONES
int32_t dot_i8(const int8_t* a, const int8_t* b, size_t n) {
  int32_t sum = 0;
  // A product of two int8 values fits in int16, which lets the compiler use 16-bit multiplies.
  for (size_t k = 0; k < n; ++k) sum += int16_t(int16_t{a[k]} * int16_t{b[k]});
  return sum;
}

}  // namespace

void EmbeddingStore::append(std::vector<StoreEntry> entries) {
  for (StoreEntry& e : entries) {
    const std::vector<int8_t>& v = e.vector.values;
    if (dim_ == 0 && !v.empty()) {
      dim_ = v.size();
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
}

void EmbeddingStore::remove_files(const std::unordered_set<int64_t>& file_ids) {
  if (ids_.empty() || file_ids.empty()) return;
  for (int64_t& f : file_ids_) {
    if (f != kRemovedFile && file_ids.contains(f)) {
      f = kRemovedFile;
      ++removed_;
    }
  }
  if (4 * removed_ > ids_.size()) compact();
}

void EmbeddingStore::compact() {
  size_t out = 0;
  for (size_t row = 0; row < ids_.size(); ++row) {
    if (file_ids_[row] == kRemovedFile) continue;
    if (out != row) {
      std::memmove(values_.data() + out * dim_, values_.data() + row * dim_, dim_);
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
}

void EmbeddingStore::replace_files(std::span<const int64_t> file_ids,
                                   std::vector<StoreEntry> entries) {
  remove_files(std::unordered_set<int64_t>(file_ids.begin(), file_ids.end()));
  append(std::move(entries));
}

std::unordered_map<int64_t, size_t> EmbeddingStore::index_by_id() const {
  std::unordered_map<int64_t, size_t> map;
  map.reserve(ids_.size() - removed_);
  for (size_t row = 0; row < ids_.size(); ++row) {
    if (file_ids_[row] != kRemovedFile) map[ids_[row]] = row;
  }
  return map;
}

float EmbeddingStore::similarity(size_t a, size_t b) const {
  int32_t d = dot_i8(values_.data() + a * dim_, values_.data() + b * dim_, dim_);
  return (static_cast<float>(d) * scales_[a]) * scales_[b];
}

void EmbeddingStore::score_range(const store::QueryVector& query, size_t begin, size_t end,
                                 float* out) const {
  // The kernel always runs over dim values: a shorter query is padded with zeros, which adds
  // nothing, and a longer one is cut.
  const int16_t* q = query.values.data();
  std::vector<int16_t> padded;
  if (query.values.size() < dim_) {
    padded.assign(dim_, 0);
    std::copy(query.values.begin(), query.values.end(), padded.begin());
    q = padded.data();
  }
  score_rows(values_.data(), scales_.data(), file_ids_.data(), dim_, q, query.scale, begin, end,
             out);
}

std::vector<float> EmbeddingStore::score_all(std::span<const float> query) const {
  std::vector<float> scores(ids_.size());
  if (scores.empty()) return scores;
  store::QueryVector q = store::quantize_query(query);
  if (q.values.size() < dim_) q.values.resize(dim_, 0);
  constexpr size_t kGrain = 4096;
  if (ids_.size() <= kGrain) {
    score_range(q, 0, ids_.size(), scores.data());
    return scores;
  }
  store::scan_arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, ids_.size(), kGrain),
                      [&](const tbb::blocked_range<size_t>& r) {
                        score_range(q, r.begin(), r.end(), scores.data() + r.begin());
                      });
  });
  return scores;
}

std::vector<size_t> EmbeddingStore::pick_references(
    std::span<const std::pair<size_t, float>> candidates) const {
  constexpr size_t kMaxReferences = 12;
  constexpr float kTooSimilar = 0.85f;
  std::vector<std::pair<size_t, float>> sorted(candidates.begin(), candidates.end());
  // IEEE total order, as an integer key: flip the magnitude bits of negative values.
  auto total_order = [](float f) {
    auto bits = std::bit_cast<int32_t>(f);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
  };
  std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
    int32_t ka = total_order(a.second);
    int32_t kb = total_order(b.second);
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
