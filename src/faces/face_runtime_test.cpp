/*
 * Checks when face models count as installed, how they load, how they are dropped after a time
 * without use, and who gets the lock first. The install tests lay out temporary folders and ask
 * about them, while the loading tests pass a held guard to the loader and look at its result. The
 * idle tests share a fixture whose clock moves only when a test moves it, so the idle time is
 * exact while the unloader runs on a real thread. The last test puts two threads in a fixed order
 * with latches before it checks which of them gets the lock.
 */
#include "faces/face_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include "model/model_files.h"
#include "settings/data_layout.h"
#include "tests/support/face_models.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace lumetra::faces::runtime {
namespace {

namespace fs = std::filesystem;

using data_layout::face_models_dir;
constexpr std::string_view kDetectorFile = model::download::kFaceDetectorFile.path;
constexpr uint64_t kDetectorBytes = model::download::kFaceDetectorFile.size;
constexpr std::string_view kRecognizerFile = model::download::kFaceRecognizerFile.path;
constexpr uint64_t kRecognizerBytes = model::download::kFaceRecognizerFile.size;

// A sparse file of `size` bytes in the face-model folder; 0 leaves it out.
void put_model(const fs::path& root, std::string_view name, uint64_t size) {
  if (size == 0) return;
  const fs::path path = face_models_dir(root) / name;
  // The temporary stream creates an empty file and closes it at the end of the statement, because
  // resize_file needs a file that exists. The model folder must be there already.
  std::ofstream{path};
  fs::resize_file(path, size);
}

TEST(ModelsInstalled, NeedsBothFilesAtTheirExactSizes) {
  struct Case {
    uint64_t detector;    // 0: missing
    uint64_t recognizer;  // 0: missing
    bool installed;
  };
  // The last two rows miss by one byte, one too short and one too long, so neither a check for
  // presence nor one for a minimum size would pass them all.
  const Case cases[] = {
      {kDetectorBytes, kRecognizerBytes, true},
      {kDetectorBytes, 0, false},
      {0, kRecognizerBytes, false},
      {kDetectorBytes - 1, kRecognizerBytes, false},
      {kDetectorBytes, kRecognizerBytes + 1, false},
  };
  for (const Case& c : cases) {
    // A new folder for each case keeps the files of the row before from filling in for one that
    // this row leaves out.
    test::TempDir root;
    fs::create_directories(face_models_dir(root.path()));
    put_model(root.path(), kDetectorFile, c.detector);
    put_model(root.path(), kRecognizerFile, c.recognizer);
    EXPECT_EQ(models_installed(root.path()), c.installed) << c.detector << " " << c.recognizer;
  }
}

TEST(ModelsInstalled, FalseWithoutAModelFolderOrWhenANameIsAFolder) {
  test::TempDir root;
  EXPECT_FALSE(models_installed(root.path()));
  // Makes a directory under the detector's own name. The recognizer is then put in place at the
  // right size, so the false result can come only from the detector.
  fs::create_directories(face_models_dir(root.path()) / kDetectorFile);
  put_model(root.path(), kRecognizerFile, kRecognizerBytes);
  EXPECT_FALSE(models_installed(root.path()));
}

}  // namespace
}  // namespace lumetra::faces::runtime

namespace lumetra::faces {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using data_layout::face_models_dir;
using detect::load_face_models;

TEST(LoadFaceModels, FailsWhenNotInstalledOrNotLoadable) {
  test::TempDir root;
  test::install_face_model_files(root.path());
  FaceRuntime runtime;
  {
    // The block ends this guard before the same thread asks for the lock again below.
    FaceRuntime::ModelsGuard lock = runtime.lock_interactive();
    auto zeros = load_face_models(lock, root.path(), 1);
    ASSERT_FALSE(zeros);
    EXPECT_EQ(zeros.error(), AppError::Kind::kModelLoad);
  }
  // One extra byte makes the detector count as not installed, so the error asks for a download
  // although both files are still on disk.
  fs::resize_file(face_models_dir(root.path()) / model::download::kFaceDetectorFile.path,
                  model::download::kFaceDetectorFile.size + 1);
  FaceRuntime::ModelsGuard lock = runtime.lock_interactive();
  auto missing = load_face_models(lock, root.path(), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Download the face models first.");
  // Neither failed load leaves models behind in the runtime.
  EXPECT_FALSE(lock.models());
}

TEST(LoadFaceModels, LoadsOnceAndReadsTheInputs) {
  struct Case {
    const char* detector;
    const char* recognizer;
    std::optional<std::pair<uint64_t, uint64_t>> fixed;
    bool dynamic_batch;
  };
  const Case cases[] = {
      {"face_detector.onnx", "face_recognizer.onnx", std::nullopt, true},
      {"face_detector_fixed.onnx", "face_recognizer_single.onnx",
       std::pair<uint64_t, uint64_t>{64, 96}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detector);
    test::TempDir root;
    test::install_stand_in_face_models(root.path(), c.detector, c.recognizer);
    FaceRuntime runtime;
    FaceRuntime::ModelsGuard lock = runtime.lock_interactive();
    auto first = load_face_models(lock, root.path(), 1);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ((*first)->fixed_input, c.fixed);
    EXPECT_EQ((*first)->recogniser_input, "data");
    EXPECT_EQ((*first)->dynamic_batch, c.dynamic_batch);
    fs::remove_all(face_models_dir(root.path()));  // loaded models do not look at the disk again
    auto second = load_face_models(lock, root.path(), 2);
    ASSERT_TRUE(second);
    // The second call gives back the models of the first. With the folder gone a new load would
    // have failed, and the different last argument does not cause one.
    EXPECT_EQ(*first, *second);
  }
}

// A monotonic clock the test moves; `on_read`, when set before any thread reads the clock, runs
// at every read.
struct TestClock {
  // Atomic because the unloader's thread reads the time while the test's thread moves it.
  std::atomic<int64_t> now_ns{1'000'000'000};
  std::function<void()> on_read;

  FaceRuntime::Clock clock() {
    // The clock keeps a pointer to this object, so the object must outlive whatever still reads
    // the clock.
    return [this] {
      if (on_read) on_read();
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_ns.load()));
    };
  }
  void advance(std::chrono::nanoseconds by) { now_ns.fetch_add(by.count()); }
};

constexpr std::chrono::milliseconds kTestIdle{20};

class IdleUnloaderTest : public testing::Test {
 protected:
  void SetUp() override { test::install_stand_in_face_models(root_.path()); }
  void load() {
    // The guard ends with this method, so the tests hold no lock when they go on to start the
    // unloader or wait for it.
    FaceRuntime::ModelsGuard lock = runtime_->lock_interactive();
    ASSERT_TRUE(load_face_models(lock, root_.path(), 1));
  }
  // Both parts are needed, since the thread reads the clock once more after an unload and may then
  // go on watching.
  bool unloaded_and_ended() { return !runtime_->loaded() && !runtime_->unloader_running(); }

  test::TempDir root_;
  TestClock clock_;
  // Declared after clock_, because members are built in order of declaration and this initializer
  // already takes a clock from it.
  std::shared_ptr<FaceRuntime> runtime_ = std::make_shared<FaceRuntime>(clock_.clock(), kTestIdle);
};

TEST_F(IdleUnloaderTest, UnloadsAtOnceWhenNeverUsed) {
  // Without any use the idle time is already the full limit. The clock is not moved in this test,
  // so the unload below also shows that loading alone does not count as a use.
  EXPECT_EQ(runtime_->idle_time(), kTestIdle);
  load();
  runtime_->start_idle_unloader();
  EXPECT_TRUE(test::poll_until([&] { return unloaded_and_ended(); }));
}

TEST_F(IdleUnloaderTest, UsesKeepTheModelsUntilTheyStop) {
  load();
  runtime_->touch();
  runtime_->start_idle_unloader();
  // Each round moves the clock 10 ms, half the limit, and then records a use. After five rounds 50
  // ms have gone by, well over the 20 ms limit, but no single gap has reached it. The sleep gives
  // the unloader real time to act wrongly.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(kTestIdle);
    clock_.advance(kTestIdle / 2);
    runtime_->touch();
    EXPECT_TRUE(runtime_->loaded());
  }
  clock_.advance(kTestIdle);
  EXPECT_TRUE(test::poll_until([&] { return unloaded_and_ended(); }));
}

TEST_F(IdleUnloaderTest, AUseAfterTheUnloadKeepsTheSameThreadWatching) {
  load();
  runtime_->touch();
  clock_.advance(kTestIdle);
  // The first clock read after the unloader handed its flag back (its last look, right after
  // the unload) meets a new use.
  std::atomic<bool> used_again{false};
  // Set before the unloader starts, as its thread reads this function without a lock. The exchange
  // sets the flag before touch runs, so the use happens once and a clock read from inside touch
  // would not start another.
  clock_.on_read = [&] {
    if (!runtime_->unloader_running() && !used_again.exchange(true)) runtime_->touch();
  };
  runtime_->start_idle_unloader();
  ASSERT_TRUE(test::poll_until([&] { return used_again.load(); }));
  // The new use came after the unload, so it keeps the thread alive but does not bring the models
  // back.
  EXPECT_FALSE(runtime_->loaded());
  load();
  // start_idle_unloader was not called a second time, so it is still the first thread that watches
  // the newly loaded models.
  EXPECT_TRUE(runtime_->unloader_running());
  clock_.advance(kTestIdle);
  EXPECT_TRUE(test::poll_until([&] { return unloaded_and_ended(); }));
}

TEST_F(IdleUnloaderTest, UnloadWithNothingLoadedAndAFailedLoadStillRecordTheUse) {
  runtime_->unload();
  EXPECT_FALSE(runtime_->loaded());
  fs::remove_all(face_models_dir(root_.path()));
  {
    FaceRuntime::ModelsGuard lock = runtime_->lock_interactive();
    EXPECT_FALSE(load_face_models(lock, root_.path(), 1));
  }
  runtime_->touch();
  runtime_->start_idle_unloader();
  // The use counts even with nothing loaded. The clock has not moved since, so the idle time is
  // zero and the unloader stays until the clock advances by the limit.
  EXPECT_EQ(runtime_->idle_time(), 0ns);
  EXPECT_TRUE(runtime_->unloader_running());
  clock_.advance(kTestIdle);
  EXPECT_TRUE(test::poll_until([&] { return !runtime_->unloader_running(); }));
}

TEST(FaceRuntimeLocks, BackgroundPassWaitsUntilTheInteractiveCallerHoldsTheLock) {
  FaceRuntime runtime;
  std::atomic<int> photos_done{0};
  std::atomic<bool> interactive_done{false};
  std::latch pass_in_photo(1);
  std::latch interactive_waiting(1);
  std::thread pass([&] {
    {
      FaceRuntime::ModelsGuard lock = runtime.lock_background();
      pass_in_photo.count_down();
      interactive_waiting.wait();
      photos_done = 1;  // the pass finishes its photo while the interactive caller waits
    }
    // The pass asks again right after letting go, when it could easily win a plain mutex. It must
    // still come second to the caller already waiting.
    FaceRuntime::ModelsGuard lock = runtime.lock_background();
    EXPECT_TRUE(interactive_done.load());
    photos_done = 2;
  });
  // The interactive thread starts only once the pass holds the lock, so it is sure to have to
  // wait.
  pass_in_photo.wait();
  std::thread interactive([&] {
    FaceRuntime::ModelsGuard lock = runtime.lock_interactive();
    EXPECT_EQ(photos_done.load(), 1);
    interactive_done = true;
  });
  // The pass may finish its photo only after the wait is registered. Released earlier, it could
  // take the lock a second time before the interactive caller had asked for it.
  ASSERT_TRUE(test::poll_until([&] { return runtime.interactive_waiting(); }));
  interactive_waiting.count_down();
  interactive.join();
  pass.join();
  EXPECT_EQ(photos_done.load(), 2);
}

}  // namespace
}  // namespace lumetra::faces
