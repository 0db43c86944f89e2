#include "backup/backup_state.h"

#include <gtest/gtest.h>

namespace lumetra::backup {
namespace {

TEST(BackupState, ACancelRequestedWhileNothingRunsIsForgottenByTheNextTake) {
  BackupState state;
  state.request_cancel();
  ASSERT_TRUE(state.try_take_busy());
  EXPECT_FALSE(state.cancel_requested());

  // While it runs, a cancel stays, and a second taker neither wins nor clears it.
  state.request_cancel();
  EXPECT_FALSE(state.try_take_busy());
  EXPECT_TRUE(state.cancel_requested());
  state.release_busy();
  EXPECT_TRUE(state.cancel_requested());  // only the next take clears it
  EXPECT_FALSE(state.busy());
}

}  // namespace
}  // namespace lumetra::backup
