#include "runtime/model_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace lumetra::runtime {
namespace {

// The library lists graphics providers (CUDA, TensorRT, WebGPU) that no session is placed on,
// so the switch's setting alone never moves a model off the processor.
TEST(AcceleratorTest, NothingRunsOnAGraphicsCardHere) {
  EXPECT_FALSE(accelerator_available());
  const std::filesystem::path models = LUMETRA_TEST_MODELS_DIR;
  auto loaded = load_session(models / "text.onnx", /*use_accelerator=*/true, 1);
  ASSERT_TRUE(loaded) << loaded.error().describe();
  EXPECT_FALSE(loaded->on_accelerator);
}

TEST(ModelRuntimeLockTest, InteractiveCallersGoBeforeWaitingIndexing) {
  ModelRuntime runtime;
  std::mutex order_mu;
  std::vector<std::string> order;
  auto record = [&](const char* who) {
    std::lock_guard lock(order_mu);
    order.push_back(who);
  };
  std::thread search;
  std::thread indexing;
  {
    ModelRuntime::EmbedderLock held = runtime.lock_background();  // a file being embedded
    search = std::thread([&] {
      ModelRuntime::EmbedderLock lock = runtime.lock_priority();
      record("search");
    });
    while (!runtime.interactive_waiting()) std::this_thread::yield();
    indexing = std::thread([&] {
      ModelRuntime::EmbedderLock lock = runtime.lock_background();
      record("indexing");
    });
  }
  search.join();
  indexing.join();
  EXPECT_THAT(order, testing::ElementsAre("search", "indexing"));
}

}  // namespace
}  // namespace lumetra::runtime
