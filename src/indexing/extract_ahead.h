// Extraction that runs ahead of the folder scan's storing: while the scan embeds and stores one
// file, the pool's other threads fingerprint the next files, ask whether their work could be
// reused, and extract those that will need it. Results wait in a window of a fixed number of
// files (and of videos), so memory is bounded by the window and not by the folder.
//
// Thread contract: one consumer thread (the scan's) calls the public members; the work runs as
// tasks of the current task arena. Whatever the consumer waits for and no pool thread has
// started yet runs on the consumer itself, so a pool of one thread makes progress too; a video
// is left to the pool when the pool has other threads, since its ffmpeg can go quiet for minutes
// and the consumer running it would hold up every other file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <tbb/task_group.h>

#include "base/named_mutex.h"
#include "extract/extract.h"

namespace lumetra::index::scan {

class ExtractAhead {
 public:
  struct Limits {
    size_t files = 16;  // files taken in and not yet handed back or released
    size_t videos = 2;  // of which videos
  };
  struct Stages {
    // Fills the entry's fingerprint; returns whether the file is expected to need extraction
    // (no earlier work could be reused for it).
    std::function<bool(ScanEntry&)> plan;
    std::function<ExtractedFile(const ScanEntry&)> extract;
    // While true, no new work is started on the pool (the consumer is paused or cancelled).
    std::function<bool()> hold;
  };

  ExtractAhead(std::span<const ScanEntry> entries, Limits limits, Stages stages);
  ExtractAhead(const ExtractAhead&) = delete;
  ExtractAhead& operator=(const ExtractAhead&) = delete;
  // Starts nothing more and waits for the work already running; unclaimed results are dropped.
  ~ExtractAhead();

  // Entry i with its fingerprint, once planned. Called before want, take or release of i.
  ScanEntry planned(size_t i);
  // Lets extraction start: before this only planning runs ahead.
  void allow_extraction();
  // Entry i needs extraction (whether or not it was expected to): starts it on the pool.
  void want(size_t i);
  // Entry i's extraction, once done; its place in the window is free again.
  ExtractedFile take(size_t i);
  // Entry i needs nothing more (its work was reused); its place in the window is free again.
  void release(size_t i);

  // Of `wanted` (entries asked for with want and not yet taken), the next to take: the first
  // whose extraction is done, else the first the consumer is to extract itself (no pool thread
  // has it). Waits while the others are being extracted on the pool; with `pass_videos` it does
  // not wait for videos and returns nothing once only videos are left. Nothing as well when
  // `wanted` is empty.
  std::optional<size_t> next_to_take(std::span<const size_t> wanted, bool pass_videos);
  // Whether entry i is a video the window has not taken in (planned would take it in beyond the
  // window's limits).
  bool video_outside(size_t i) const;

  // The most files the window held at once.
  size_t high_water() const;

 private:
  enum class Unit : uint8_t { kIdle, kRunning, kDone };
  struct Slot {
    ScanEntry entry;
    Unit plan = Unit::kIdle;
    Unit extract = Unit::kIdle;
    bool expected = false;  // planning expects extraction
    bool wanted = false;    // the consumer asked for extraction
    bool admitted = false;  // counts against the window
    bool queued = false;    // a pool task for it has not returned yet
    bool released = false;
    bool pool_failed = false;  // a pool task threw: only the consumer runs it again
    std::optional<ExtractedFile> result = std::nullopt;
  };

  bool extract_due(const Slot& slot) const LM_REQUIRES(mu_);
  // Takes every entry up to `upto` into the window, beyond its limits if need be.
  void admit(size_t upto) LM_REQUIRES(mu_);
  // Fills the window in order and queues a pool task for each slot with work that can start.
  void admit_and_spawn() LM_REQUIRES(mu_);
  void run_task(size_t i) LM_EXCLUDES(mu_);
  void run_plan(size_t i, ScanEntry entry) LM_EXCLUDES(mu_);
  // Extracts entry i; with `release` the result is returned and the slot freed, else it is kept.
  std::optional<ExtractedFile> run_extract(size_t i, const ScanEntry& entry, bool release)
      LM_EXCLUDES(mu_);
  void free_slot(size_t i) LM_REQUIRES(mu_);
  // A video queued for the pool while the pool has other threads than the consumer's.
  bool left_to_pool(const Slot& slot) const LM_REQUIRES(mu_);

  const Limits limits_;
  const Stages stages_;
  const bool pool_helps_;  // the arena has threads besides the consumer's
  mutable NamedMutex mu_{"extract ahead lock"};
  NamedCondVar changed_;
  std::vector<Slot> slots_ LM_GUARDED_BY(mu_);
  size_t next_admit_ LM_GUARDED_BY(mu_) = 0;
  size_t first_open_ LM_GUARDED_BY(mu_) = 0;  // no slot before it is admitted and unreleased
  size_t held_ LM_GUARDED_BY(mu_) = 0;
  size_t held_videos_ LM_GUARDED_BY(mu_) = 0;
  size_t high_water_ LM_GUARDED_BY(mu_) = 0;
  bool extraction_allowed_ LM_GUARDED_BY(mu_) = false;
  bool stopping_ LM_GUARDED_BY(mu_) = false;
  tbb::task_group tasks_;
};

}  // namespace lumetra::index::scan
