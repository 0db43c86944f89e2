#include "commands/hold_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

TEST(HoldCommands, TheHoldIsAFlagAndEveryChangeIsAnnounced) {
  test::TempDir dir;
  Result<std::unique_ptr<index::SearchIndex>> opened = index::SearchIndex::open(dir.path(), {});
  ASSERT_TRUE(opened);
  index::SearchIndex& index = **opened;
  test::RecordingEventSink events;

  EXPECT_EQ(pause_indexing(index, events), Json(nullptr));
  EXPECT_EQ(pause_indexing(index, events), Json(nullptr));
  EXPECT_TRUE(index.jobs().user_hold());

  // A stage waiting at its pause point goes on once the hold is cleared.
  std::thread waiter([&] { index.jobs().wait_while_held(); });
  EXPECT_EQ(resume_indexing(index, events), Json(nullptr));
  waiter.join();
  EXPECT_FALSE(index.jobs().user_hold());

  ASSERT_EQ(events.events().size(), 3u);
  for (const auto& e : events.events()) {
    EXPECT_EQ(e.name, kIndexHoldEvent);
    EXPECT_EQ(e.payload, "null");
  }

  // A window shell that cannot deliver the event does not undo the change.
  events.fail_from_now_on();
  EXPECT_EQ(pause_indexing(index, events), Json(nullptr));
  EXPECT_TRUE(index.jobs().user_hold());
}

}  // namespace
}  // namespace lumetra::commands
