// "index-progress": the one event through which indexing tells the pages what it is doing, its
// payload and enumerations, and the estimate of the time left in a folder's files step.
// IndexProgress values are plain and may cross threads; an EtaState belongs to the one thread
// that drives a folder scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/events.h"

namespace lumetra::index {

inline constexpr std::string_view kIndexProgressEvent = "index-progress";

// What a folder's current stage is doing; also the outcome of each stage of a folder job ("done"
// lets the next stage run, anything else ends the folder).
enum class IndexPhase : uint8_t { kScanning, kIndexing, kDone, kCanceled, kFailed, kPaused };

// Which stage an event belongs to: the files step (scan, and failures), the faces pass over the
// photos or the one over the videos. Each counts from 0, so the pages name each in its own words.
enum class IndexStep : uint8_t { kFiles, kFaces, kVideoFaces };

// The JSON texts ("scanning" ... "paused"; "files", "faces", "videoFaces").
std::string_view to_text(IndexPhase phase);
std::string_view to_text(IndexStep step);

struct IndexProgress {
  std::string folder_id;
  IndexPhase phase = IndexPhase::kScanning;
  uint64_t done = 0;
  uint64_t total = 0;
  std::optional<std::string> message = std::nullopt;  // only on "failed"
  std::optional<uint64_t> eta_ms = std::nullopt;
  IndexStep step = IndexStep::kFiles;

  // The event payload: a JSON object with the keys folderId, phase, done, total, message, etaMs
  // and step, in that order, all always present (message and etaMs as null when absent). Text
  // that is not UTF-8 is written with replacement characters.
  std::string to_json() const;
};

// Emits a record as "index-progress". Owned by a folder job, borrowed by its stages; callable from
// any thread of the job.
using ProgressFn = std::function<void(IndexProgress)>;

// Sends `progress` as "index-progress" through `events`. A failure to emit is ignored.
void emit_index_progress(EventSink& events, const IndexProgress& progress);

// A ProgressFn that emits through `events`, which must outlive it.
ProgressFn progress_fn_for(EventSink& events);

// Weights of the work a file costs in the estimate, by its kind.
inline constexpr double kImageWeight = 1.0;
inline constexpr double kDocumentWeight = 2.0;
inline constexpr double kVideoWeight = 30.0;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The estimate of the time left in one folder scan: work done and left, by weight, against the
// time spent working (time waited at the pause gate does not count).
class EtaState {
 public:
  // `clock` is read for every start, estimate and pause measurement; tests pass their own.
  explicit EtaState(MonotonicClock clock = &std::chrono::steady_clock::now);

  // The scan knows its files: starts the clock with `remaining_weight` of work and nothing done.
  void start(double remaining_weight);
  // A file was extracted and stored (indexed or failed).
  void file_stored(double weight);
  // A file was indexed by reusing earlier work: less is left, but nothing counts as done.
  void file_reused(double weight);
  // A wait at the pause gate of this length ended.
  void add_paused(std::chrono::steady_clock::duration waited);

  // Milliseconds until the files step ends; none until at least 3.0 of weight is done and 5 whole
  // seconds of active time have passed, or when the clock reads less time than was paused.
  std::optional<uint64_t> estimate_ms() const;

  // The clock's reading, for timing a wait at the pause gate.
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  MonotonicClock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::duration paused_{};
  double done_weight_ = 0.0;
  double remaining_weight_ = 0.0;
};

namespace scan {

// What a folder scan reports through: the job's callback, the folder and the scan's estimate.
struct ProgressReporter {
  const ProgressFn& progress;
  std::string folder_id;
  EtaState eta;
};

// Sends a files-step record for the reporter's folder, with no message and, for "indexing" only,
// the current estimate.
void report_progress(const ProgressReporter& reporter, IndexPhase phase, uint64_t done,
                     uint64_t total);

}  // namespace scan

}  // namespace lumetra::index
