#include "base/thread_name.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumetra {
namespace {

TEST(ThreadNameTest, FitsLinuxLimitWithoutSplittingCharacters) {
  EXPECT_EQ(fit_thread_name("lumetra-index-3"), "lumetra-index-3");
  EXPECT_EQ(fit_thread_name("lumetra-index-12"), "lumetra-index-1");
  // "é" is two bytes at offsets 14 and 15: it must go whole.
  EXPECT_EQ(fit_thread_name("lumetra-index-\xC3\xA9"), "lumetra-index-");
}

TEST(ThreadNameTest, NamesTheCallingThread) {
  std::string seen;
  std::thread([&] {
    set_current_thread_name("lumetra-model-worker");
    seen = current_thread_name();
  }).join();
  EXPECT_EQ(seen, "lumetra-model-w");
}

}  // namespace
}  // namespace lumetra
