/*
 * Turns progress records into the JSON event the pages receive and estimates the time left in a
 * files step. A scan starts an EtaState with its total weight, then reports each file and each
 * pause to it; report_progress() reads the estimate back and sends it with the counts.
 */
#include "indexing/progress.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace lumetra::index {
namespace {

// Indexed by the enum's value, so both arrays must keep the order of their enumerators.
constexpr std::array<std::string_view, 6> kPhaseTexts = {"scanning", "indexing", "done",
                                                         "canceled", "failed",   "paused"};
constexpr std::array<std::string_view, 3> kStepTexts = {"files", "faces", "videoFaces"};

constexpr double kMinDoneWeight = 3.0;
constexpr auto kMinActive = std::chrono::seconds(5);

// Fractions dropped; negative, NaN and overflowing values clamped to the integer's range.
uint64_t to_u64_saturating(double value) {
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(value > 0.0)) return 0;
  // The bound is 2^64, the first double too large for the cast, whose result would be undefined.
  if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

}  // namespace

std::string_view to_text(IndexPhase phase) { return kPhaseTexts[static_cast<size_t>(phase)]; }
std::string_view to_text(IndexStep step) { return kStepTexts[static_cast<size_t>(step)]; }

std::string IndexProgress::to_json() const {
  nlohmann::ordered_json j;
  j["folderId"] = utf8_lossy(folder_id);
  j["phase"] = to_text(phase);
  j["done"] = done;
  j["total"] = total;
  j["message"] = message ? nlohmann::ordered_json(utf8_lossy(*message)) : nullptr;
  j["etaMs"] = eta_ms ? nlohmann::ordered_json(*eta_ms) : nullptr;
  j["step"] = to_text(step);
  return j.dump();
}

void emit_index_progress(EventSink& events, const IndexProgress& progress) {
  (void)events.emit(kIndexProgressEvent, progress.to_json());
}

ProgressFn progress_fn_for(EventSink& events) {
  return [&events](const IndexProgress& progress) { emit_index_progress(events, progress); };
}

// start_ reads clock_, which works because clock_ is declared first.
EtaState::EtaState(MonotonicClock clock) : clock_(std::move(clock)), start_(clock_()) {}

void EtaState::start(double remaining_weight) {
  start_ = clock_();
  paused_ = {};
  done_weight_ = 0.0;
  remaining_weight_ = std::max(remaining_weight, 0.0);
}

void EtaState::file_stored(double weight) {
  remaining_weight_ = std::max(remaining_weight_ - weight, 0.0);
  done_weight_ += weight;
}

void EtaState::file_reused(double weight) {
  // done_weight_ stays as it is, since quick reuse would make the measured pace look faster than
  // real work.
  remaining_weight_ = std::max(remaining_weight_ - weight, 0.0);
}

void EtaState::add_paused(std::chrono::steady_clock::duration waited) { paused_ += waited; }

std::optional<uint64_t> EtaState::estimate_ms() const {
  const auto elapsed = clock_() - start_;
  if (elapsed < paused_) return std::nullopt;
  const auto active = elapsed - paused_;
  if (done_weight_ < kMinDoneWeight || active < kMinActive) return std::nullopt;
  const double active_ms = std::chrono::duration<double, std::milli>(active).count();
  // With 10 s of active time, 4.0 of weight done and 30.0 left: 10000 / 4 * 30 = 75000 ms.
  return to_u64_saturating(active_ms / done_weight_ * remaining_weight_);
}

namespace scan {

void report_progress(const ProgressReporter& reporter, IndexPhase phase, uint64_t done,
                     uint64_t total) {
  reporter.progress(IndexProgress{
      .folder_id = reporter.folder_id,
      .phase = phase,
      .done = done,
      .total = total,
      .message = std::nullopt,
      .eta_ms = phase == IndexPhase::kIndexing ? reporter.eta.estimate_ms() : std::nullopt,
      .step = IndexStep::kFiles,
  });
}

}  // namespace scan

}  // namespace lumetra::index
