/*
 * Plans and extracts scan entries on TBB tasks ahead of the consumer, while limiting how many it
 * holds at once. Entries are admitted in order; each is planned first, and extracted once
 * extraction is allowed and either its plan expects it or the consumer wants it. The consumer
 * reads plans through planned, picks with next_to_take and finishes an entry with take or release,
 * which makes room for later ones. The slots are shared under mu_, which is let go while a plan or
 * extract stage runs, and changed_ wakes the consumer.
 */
#include "indexing/extract_ahead.h"

#include <algorithm>
#include <utility>

#include <tbb/task_arena.h>

namespace lumetra::index::scan {

// A limit of 0 counts as 1: with 0 files nothing would be admitted ahead, and with 0 videos
// admission would stop at the first video.
ExtractAhead::ExtractAhead(std::span<const ScanEntry> entries, Limits limits, Stages stages)
    : limits_{std::max<size_t>(limits.files, 1), std::max<size_t>(limits.videos, 1)},
      stages_(std::move(stages)),
      pool_helps_(tbb::this_task_arena::max_concurrency() > 1) {
  NamedMutex::Guard guard(mu_);
  slots_.reserve(entries.size());
  for (const ScanEntry& entry : entries) slots_.push_back(Slot{entry});
  admit_and_spawn();
}

ExtractAhead::~ExtractAhead() {
  {
    NamedMutex::Guard guard(mu_);
    stopping_ = true;
  }
  // Waits with mu_ free, since running tasks need it to store their result and to see stopping_.
  tasks_.wait();
}

bool ExtractAhead::extract_due(const Slot& slot) const {
  return extraction_allowed_ && slot.plan == Unit::kDone && slot.extract == Unit::kIdle &&
         (slot.expected || slot.wanted) && !slot.released;
}

// Ignores the limits, so planned can bring in the entry it needs even when the window is full;
// high_water_ may then exceed limits_.files.
void ExtractAhead::admit(size_t upto) {
  while (next_admit_ <= upto && next_admit_ < slots_.size()) {
    Slot& slot = slots_[next_admit_++];
    slot.admitted = true;
    ++held_;
    if (slot.entry.kind == FileKind::kVideo) ++held_videos_;
    high_water_ = std::max(high_water_, held_);
  }
}

void ExtractAhead::admit_and_spawn() {
  if (stopping_) return;
  while (next_admit_ < slots_.size() && held_ < limits_.files) {
    if (slots_[next_admit_].entry.kind == FileKind::kVideo && held_videos_ >= limits_.videos) {
      // Stops instead of skipping the video, which keeps admission in order: with 4 files and 1
      // video allowed, photo, video, video, photo admits only the first two.
      break;
    }
    admit(next_admit_);
  }
  if (stages_.hold && stages_.hold()) return;
  for (size_t i = first_open_; i < next_admit_; ++i) {
    Slot& slot = slots_[i];
    // queued keeps a slot to one task at a time; a slot that failed on the pool is left to the
    // consumer.
    if (slot.released || slot.queued || slot.pool_failed) continue;
    if (slot.plan == Unit::kIdle || extract_due(slot)) {
      slot.queued = true;
      tasks_.run([this, i] { run_task(i); });
    }
  }
}

void ExtractAhead::run_task(size_t i) {
  try {
    for (;;) {
      ScanEntry entry;
      bool planning = false;
      {
        NamedMutex::Guard guard(mu_);
        Slot& slot = slots_[i];
        const bool go = !stopping_ && !(stages_.hold && stages_.hold());
        if (go && slot.plan == Unit::kIdle) {
          slot.plan = Unit::kRunning;
          planning = true;
        } else if (go && extract_due(slot)) {
          slot.extract = Unit::kRunning;
        } else {
          slot.queued = false;
          // A consumer waiting for this slot to be taken up by the pool takes it itself now.
          changed_.notify_all();
          return;
        }
        entry = slot.entry;
      }
      if (planning) {
        run_plan(i, std::move(entry));
      } else {
        run_extract(i, entry, /*release=*/false);
      }
    }
  } catch (...) {
    // What failed on the pool is run again by the consumer when it needs it, so that the failure
    // reaches the scan's own thread.
    NamedMutex::Guard guard(mu_);
    Slot& slot = slots_[i];
    // Back to idle, so that a consumer woken from its wait finds the unit free and runs it itself.
    if (slot.plan == Unit::kRunning) slot.plan = Unit::kIdle;
    if (slot.extract == Unit::kRunning) slot.extract = Unit::kIdle;
    slot.queued = false;
    slot.pool_failed = true;
    changed_.notify_all();
  }
}

// The stage works on its own copy of the entry, stored back under the lock together with the
// verdict.
void ExtractAhead::run_plan(size_t i, ScanEntry entry) {
  const bool expected = stages_.plan(entry);
  NamedMutex::Guard guard(mu_);
  Slot& slot = slots_[i];
  slot.entry = std::move(entry);
  slot.expected = expected;
  slot.plan = Unit::kDone;
  changed_.notify_all();
}

std::optional<ExtractedFile> ExtractAhead::run_extract(size_t i, const ScanEntry& entry,
                                                       bool release) {
  ExtractedFile file = stages_.extract(entry);
  NamedMutex::Guard guard(mu_);
  Slot& slot = slots_[i];
  slot.extract = Unit::kDone;
  if (release) {
    free_slot(i);
    admit_and_spawn();
    return file;
  }
  // An entry released while its extraction ran has no one left to take the result, so it is
  // dropped.
  if (!slot.released) slot.result = std::move(file);
  changed_.notify_all();
  return std::nullopt;
}

ScanEntry ExtractAhead::planned(size_t i) {
  ScanEntry entry;
  {
    NamedMutex::Guard guard(mu_);
    admit(i);
    admit_and_spawn();
    Slot& slot = slots_[i];
    if (slot.plan == Unit::kRunning) {
      changed_.wait(guard, [&]() LM_REQUIRES(mu_) { return slot.plan != Unit::kRunning; });
    }
    if (slot.plan == Unit::kDone) return slot.entry;
    // Claims the plan before unlocking, so a task already queued for this slot does not run it
    // too.
    slot.plan = Unit::kRunning;
    entry = slot.entry;
  }
  run_plan(i, entry);
  NamedMutex::Guard guard(mu_);
  return slots_[i].entry;
}

void ExtractAhead::allow_extraction() {
  NamedMutex::Guard guard(mu_);
  extraction_allowed_ = true;
  admit_and_spawn();
}

void ExtractAhead::want(size_t i) {
  NamedMutex::Guard guard(mu_);
  slots_[i].wanted = true;
  admit_and_spawn();
}

ExtractedFile ExtractAhead::take(size_t i) {
  ScanEntry entry;
  {
    NamedMutex::Guard guard(mu_);
    Slot& slot = slots_[i];
    slot.wanted = true;
    if (slot.extract == Unit::kRunning) {
      changed_.wait(guard, [&]() LM_REQUIRES(mu_) { return slot.extract != Unit::kRunning; });
    }
    if (slot.result) {
      ExtractedFile file = std::move(*slot.result);
      free_slot(i);
      admit_and_spawn();
      return file;
    }
    slot.extract = Unit::kRunning;
    entry = slot.entry;
  }
  return *run_extract(i, entry, /*release=*/true);
}

void ExtractAhead::release(size_t i) {
  NamedMutex::Guard guard(mu_);
  free_slot(i);
  admit_and_spawn();
}

bool ExtractAhead::left_to_pool(const Slot& slot) const {
  // Waiting for a queued task needs a second thread: in an arena of one, nobody would run it while
  // the consumer sleeps.
  return pool_helps_ && slot.queued && slot.entry.kind == FileKind::kVideo;
}

std::optional<size_t> ExtractAhead::next_to_take(std::span<const size_t> wanted, bool pass_videos) {
  NamedMutex::Guard guard(mu_);
  std::optional<size_t> next;
  // Picks the next entry into `next`; false while the pool is still at work on one to wait for.
  auto settled = [&]() LM_REQUIRES(mu_) {
    // Comes before the loop because it may set queued, which left_to_pool reads.
    admit_and_spawn();
    bool wait = false;
    next.reset();
    for (size_t i : wanted) {
      const Slot& slot = slots_[i];
      // A finished result wins over an earlier entry without one: for wanted 3 and 5 with only 5
      // extracted, 5 is returned.
      if (slot.result) {
        next = i;
        return true;
      }
      const bool on_pool = slot.extract == Unit::kRunning || left_to_pool(slot);
      if (!on_pool) {
        if (!next) next = i;
      } else if (!pass_videos || slot.entry.kind != FileKind::kVideo) {
        wait = true;
      }
    }
    return next || !wait;
  };
  changed_.wait(guard, settled);
  return next;
}

bool ExtractAhead::video_outside(size_t i) const {
  NamedMutex::Guard guard(mu_);
  return slots_[i].entry.kind == FileKind::kVideo && !slots_[i].admitted;
}

void ExtractAhead::free_slot(size_t i) {
  Slot& slot = slots_[i];
  // A second release must not lower the counts again.
  if (slot.released) return;
  slot.released = true;
  slot.result.reset();
  if (slot.admitted) {
    --held_;
    if (slot.entry.kind == FileKind::kVideo) --held_videos_;
  }
  while (first_open_ < next_admit_ && slots_[first_open_].released) ++first_open_;
}

size_t ExtractAhead::high_water() const {
  NamedMutex::Guard guard(mu_);
  return high_water_;
}

}  // namespace lumetra::index::scan
