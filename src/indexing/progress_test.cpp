/*
 * Checks the path of a progress record from the work counted so far to the JSON the pages receive.
 * EtaState is started with the total weight, told of stored and reused files, and divides active
 * time by the weight stored to price what remains; report_progress puts that figure into a record,
 * and a ProgressFn sends the record to a sink. Time comes from a clock moved by hand, so the
 * expected milliseconds are exact and no test sleeps.
 */
#include "indexing/progress.h"

#include <gtest/gtest.h>

#include "tests/support/recording_event_sink.h"

namespace lumetra::index {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A monotonic clock the test moves by hand.
struct ManualClock {
  Clock::time_point now{};
  // The returned function holds a pointer to this clock, so the clock must stay in place and
  // outlive any EtaState built on it; the tests declare it first for that reason.
  MonotonicClock fn() {
    return [this] { return now; };
  }
};

TEST(IndexProgressTest, JsonHasEveryKeyInOrder) {
  struct Case {
    IndexProgress record;
    std::string_view json;
  };
  // Fields a case leaves out show the defaults: zero counts, null message and etaMs, step "files".
  // The text is compared whole, so a reordered key or an added space fails too.
  const Case cases[] = {
      {{.folder_id = "f-1", .phase = IndexPhase::kScanning},
       R"({"folderId":"f-1","phase":"scanning","done":0,"total":0,"message":null,)"
       R"("etaMs":null,"step":"files"})"},
      {{.folder_id = "f-1",
        .phase = IndexPhase::kIndexing,
        .done = 3,
        .total = 10,
        .eta_ms = 11666},
       R"({"folderId":"f-1","phase":"indexing","done":3,"total":10,"message":null,)"
       R"("etaMs":11666,"step":"files"})"},
      {{.folder_id = "f-2",
        .phase = IndexPhase::kFailed,
        .message = "Indexing is already running."},
       R"({"folderId":"f-2","phase":"failed","done":0,"total":0,)"
       R"("message":"Indexing is already running.","etaMs":null,"step":"files"})"},
      {{.folder_id = "f-3",
        .phase = IndexPhase::kPaused,
        .done = 1,
        .total = 2,
        .step = IndexStep::kFaces},
       R"({"folderId":"f-3","phase":"paused","done":1,"total":2,"message":null,)"
       R"("etaMs":null,"step":"faces"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.record.to_json(), c.json);

  // Covers done and canceled as well, which the JSON cases above do not reach.
  const std::pair<IndexPhase, std::string_view> texts[] = {
      {IndexPhase::kScanning, "scanning"}, {IndexPhase::kIndexing, "indexing"},
      {IndexPhase::kDone, "done"},         {IndexPhase::kCanceled, "canceled"},
      {IndexPhase::kFailed, "failed"},     {IndexPhase::kPaused, "paused"}};
  for (auto [phase, text] : texts) EXPECT_EQ(to_text(phase), text);
}

TEST(IndexProgressTest, ProgressFnEmitsTheEventAndIgnoresFailures) {
  test::RecordingEventSink sink;
  ProgressFn progress = progress_fn_for(sink);
  progress(IndexProgress{.folder_id = "a", .phase = IndexPhase::kDone});
  sink.fail_from_now_on();
  progress(IndexProgress{.folder_id = "a", .phase = IndexPhase::kDone});  // no throw, no trace

  auto events = sink.events();
  // Stops the test here on a wrong count, since events[0] on an empty list would be undefined.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "index-progress");
  EXPECT_EQ(events[0].payload,
            R"({"folderId":"a","phase":"done","done":0,"total":0,"message":null,)"
            R"("etaMs":null,"step":"files"})");
}

TEST(EtaStateTest, EstimateNeedsEnoughWorkAndActiveTime) {
  // Ten images to index; `stored` of them stored after `active` of working time.
  struct Case {
    int stored;
    Clock::duration active;
    std::optional<uint64_t> expected;
  };
  for (const Case& c : {
           // Both thresholds are inclusive: exactly 3 images and exactly 5 s give a figure, while
           // 4999 ms does not.
           Case{0, 10s, std::nullopt}, Case{2, 60s, std::nullopt},  // less than 3.0 of weight done
           Case{3, 4s, std::nullopt},                               // less than 5 s of active time
           Case{3, 4999ms, std::nullopt}, Case{3, 5s, 11666},  // 5000 / 3 * 7, fraction dropped
           Case{5, 10s, 10000}, Case{10, 20s, 0},              // nothing left
       }) {
    ManualClock clock;
    EtaState eta(clock.fn());
    eta.start(10 * kImageWeight);
    for (int i = 0; i < c.stored; ++i) eta.file_stored(kImageWeight);
    // Moved after start, so the whole of c.active counts as working time. For 5 stored in 10 s:
    // 10000 / 5 * 5 left = 10000.
    clock.now += c.active;
    EXPECT_EQ(eta.estimate_ms(), c.expected) << c.stored << " stored";
  }
}

TEST(EtaStateTest, PausedTimeDoesNotCount) {
  ManualClock clock;
  EtaState eta(clock.fn());
  eta.start(10 * kImageWeight);
  for (int i = 0; i < 3; ++i) eta.file_stored(kImageWeight);
  clock.now += 2s;
  // The same sequence as the scan's pause gate: read the clock, wait, then add the difference as
  // paused time.
  const auto wait_began = eta.now();
  clock.now += 10s;
  eta.add_paused(eta.now() - wait_began);
  clock.now += 3s;
  // 15 s have passed, 5 s of them working.
  EXPECT_EQ(eta.estimate_ms(), 11666u);

  // A clock reading less than the time paused gives no estimate.
  EtaState odd(clock.fn());
  odd.start(10 * kImageWeight);
  for (int i = 0; i < 3; ++i) odd.file_stored(kImageWeight);
  // No time has passed since start, so active time would be 0 s - 1 s, a negative value the
  // unsigned result cannot hold.
  odd.add_paused(1s);
  EXPECT_EQ(odd.estimate_ms(), std::nullopt);
}

TEST(EtaStateTest, ReusedFilesLowerTheRemainderButNeverStartAnEstimate) {
  ManualClock clock;
  EtaState eta(clock.fn());
  eta.start(2 * kVideoWeight + 4 * kDocumentWeight);
  // Reuse takes weight off the remainder without adding to the weight done, which stays 0 here, so
  // even 60 s gives no estimate.
  for (int i = 0; i < 4; ++i) eta.file_reused(kDocumentWeight);
  clock.now += 60s;
  EXPECT_EQ(eta.estimate_ms(), std::nullopt);

  eta.file_stored(kVideoWeight);  // 30 done in 60 s, 30 left
  EXPECT_EQ(eta.estimate_ms(), 60000u);
  eta.file_reused(kVideoWeight);
  // The first reuse brings the remainder from 30 to 0; this one would make it -30 without the
  // lower bound.
  eta.file_reused(kVideoWeight);  // never below nothing left
  EXPECT_EQ(eta.estimate_ms(), 0u);

  // Overflow saturates.
  EtaState huge(clock.fn());
  huge.start(1e300);
  // Taking 3 images from 1e300 leaves the double unchanged, so the estimate is about 3e303 ms, far
  // beyond 64 bits, and converting it unchecked would be undefined.
  for (int i = 0; i < 3; ++i) huge.file_stored(kImageWeight);
  clock.now += 10s;
  EXPECT_EQ(huge.estimate_ms(), std::numeric_limits<uint64_t>::max());
}

TEST(ReportProgressTest, OnlyIndexingEventsCarryTheEstimate) {
  ManualClock clock;
  std::vector<IndexProgress> sent;
  ProgressFn progress = [&](IndexProgress p) { sent.push_back(std::move(p)); };
  scan::ProgressReporter reporter{
      .progress = progress, .folder_id = "f", .eta = EtaState(clock.fn())};
  reporter.eta.start(10 * kImageWeight);
  // Three images and 5 s are enough for an estimate, so the empty values expected below come from
  // the phase and not from too little work.
  for (int i = 0; i < 3; ++i) reporter.eta.file_stored(kImageWeight);
  clock.now += 5s;

  scan::report_progress(reporter, IndexPhase::kIndexing, 3, 10);
  scan::report_progress(reporter, IndexPhase::kPaused, 3, 10);
  scan::report_progress(reporter, IndexPhase::kCanceled, 3, 10);

  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].eta_ms, 11666u);
  EXPECT_EQ(sent[1].eta_ms, std::nullopt);
  EXPECT_EQ(sent[2].eta_ms, std::nullopt);
  // The phase affects the estimate alone: folder, step and counts are the same in all three
  // records.
  for (const IndexProgress& p : sent) {
    EXPECT_EQ(p.folder_id, "f");
    EXPECT_EQ(p.step, IndexStep::kFiles);
    EXPECT_EQ(p.message, std::nullopt);
    EXPECT_EQ(p.done, 3u);
    EXPECT_EQ(p.total, 10u);
  }
}

}  // namespace
}  // namespace lumetra::index
