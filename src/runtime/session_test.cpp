/*
 * Drives real ONNX Runtime sessions, built from the model files in the test models directory,
 * through building, running and name queries. Each test builds its own sessions, but all of them
 * in one process share the environment that the first successful build creates. A check that needs
 * an untouched environment therefore runs in a child process. Failures are compared by exact text
 * where session.cpp words them, and by kind or a fragment where the runtime does.
 */
#include "runtime/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "tests/support/proc_threads.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra::runtime {
namespace {

const std::filesystem::path kModels = LUMETRA_TEST_MODELS_DIR;

// The path does not exist either, so getting the accelerator message proves that this check comes
// before CreateSession opens the file.
TEST(BuildSessionTest, AcceleratorRequestFailsBeforeTouchingTheFile) {
  auto session = build_session("/nonexistent/model.onnx", /*use_accelerator=*/true, 2);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), ModelError::Kind::kMessage);
  EXPECT_EQ(session.error().text(), "no GPU runtime on this system");
}

TEST(BuildSessionTest, MissingFileCarriesTheRuntimeText) {
  auto session = build_session("/nonexistent/model.onnx", false, 1);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind(), ModelError::Kind::kMessage);
  EXPECT_THAT(session.error().text(), testing::HasSubstr("model.onnx"));
}

TEST(BuildSessionTest, ModelThreadsLiveExactlyAsLongAsTheSession) {
  // The count covers the whole process, so a session still alive from elsewhere would spoil the
  // figures below.
  ASSERT_EQ(test::count_threads_named(kModelThreadName), 0);
  {
    auto session = build_session(kModels / "text.onnx", false, 3);
    ASSERT_TRUE(session) << session.error().describe();
    // Three intra-op threads: the caller's and two of ours.
    EXPECT_EQ(test::count_threads_named(kModelThreadName), 2);
  }
  // Leaving the block releases the session, and the runtime then joins each worker through
  // join_model_thread.
  EXPECT_EQ(test::count_threads_named_once(kModelThreadName, 0), 0);
}

// The runtime's environment is made once per process, so a fresh process (this test again, in
// child mode) builds the session, with a temporary folder of its own.
TEST(BuildSessionTest, LeavesNothingInTheTemporaryFolder) {
  // The child must return here, or it would start a child of its own without end. A failed
  // assertion gives it a non-zero exit status, which the parent checks.
  if (std::getenv("LUMETRA_SESSION_CHILD") != nullptr) {
    auto session = build_session(kModels / "text.onnx", false, 1);
    ASSERT_TRUE(session) << session.error().describe();
    return;
  }
  test::TempDir tmp;
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  int status = test::wait_tool(
      test::start_tool({self, "--gtest_filter=BuildSessionTest.LeavesNothingInTheTemporaryFolder"},
                       {"LUMETRA_SESSION_CHILD=1", "TMPDIR=" + tmp.path().string()}));
  ASSERT_EQ(status, 0);
  // ADD_FAILURE does not stop the test, so one run names every leftover.
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    ADD_FAILURE() << "left behind: " << entry.path().filename();
  }
}

TEST(BuildSessionTest, FirstBuildsOnTwoThreadsBothSucceed) {
  // Each thread writes its own element, and the joins come before the reads, so no lock is needed.
  bool ok[2] = {false, false};
  std::thread a([&] { ok[0] = build_session(kModels / "vision.onnx", false, 1).has_value(); });
  std::thread b([&] { ok[1] = build_session(kModels / "text.onnx", false, 1).has_value(); });
  a.join();
  b.join();
  EXPECT_TRUE(ok[0]);
  EXPECT_TRUE(ok[1]);
}

TEST(SessionRunTest, RunsNamedTensorsAndReturnsTheOutputShape) {
  auto session = build_session(kModels / "vision.onnx", false, 1);
  ASSERT_TRUE(session) << session.error().describe();
  // Eighteen patches, nine of them valid and all of value 0.5: one feature row.
  std::vector<float> pixels(18 * 768, 0.0f);
  std::fill(pixels.begin(), pixels.begin() + 9 * 768, 0.5f);
  std::vector<int64_t> positions(18 * 2, -1);
  // Patch p gets the pair (p, p), filling entries 0 to 17; the other 18 entries keep -1, marking
  // the nine unused patches.
  for (int p = 0; p < 9; ++p) positions[2 * p] = positions[2 * p + 1] = p;
  std::vector<TensorInput> inputs = {
      {"pixel_values", {1, 18, 768}, std::span<const float>(pixels)},
      {"pixel_position_ids", {1, 18, 2}, std::span<const int64_t>(positions)},
  };
  std::vector<std::string> outputs = {"image_features"};
  auto result = session->run(inputs, outputs);
  ASSERT_TRUE(result) << result.error().describe();
  ASSERT_EQ(result->size(), 1u);
  EXPECT_THAT((*result)[0].shape, testing::ElementsAre(1, 512));
  EXPECT_FLOAT_EQ((*result)[0].values[0], 0.5f);
}

TEST(SessionRunTest, RejectsMalformedInputsAndUnknownOutputs) {
  auto session = build_session(kModels / "vision.onnx", false, 1);
  ASSERT_TRUE(session);
  // The shape asks for 1 × 1 × 768 = 768 values and gets 5, so check_tensor refuses it before the
  // runtime's Run is called.
  std::vector<float> pixels(5);
  std::vector<int64_t> positions(2, 0);
  std::vector<TensorInput> inputs = {
      {"pixel_values", {1, 1, 768}, std::span<const float>(pixels)},
      {"pixel_position_ids", {1, 1, 2}, std::span<const int64_t>(positions)},
  };
  std::vector<std::string> outputs = {"image_features"};
  auto malformed = session->run(inputs, outputs);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().text(), "a tensor of shape [1, 1, 768] cannot hold 5 values");

  pixels.assign(768, 0.0f);
  // Growing from 5 to 768 values can move the vector's storage, so the old span must be replaced
  // before the next run.
  inputs[0].values = std::span<const float>(pixels);
  std::vector<std::string> unknown = {"no_such_output"};
  // Both inputs now fit their shapes, so the failure comes from the runtime looking up the output
  // name.
  auto missing = session->run(inputs, unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ModelError::Kind::kMessage);
}

TEST(SessionTest, ReportsTheFirstInputAndTheOutputNames) {
  struct Case {
    const char* model;
    const char* input;
    std::vector<int64_t> shape;  // dynamic dimensions negative
    std::vector<std::string> outputs;
  };
  const std::vector<std::string> detector_outputs = {
      "cls_8",  "obj_8",  "bbox_8",  "kps_8",  "cls_16", "obj_16",
      "bbox_16", "kps_16", "cls_32", "obj_32", "bbox_32", "kps_32"};
  const Case cases[] = {
      {"face_detector.onnx", "input", {1, 3, -1, -1}, detector_outputs},
      {"face_detector_fixed.onnx", "input", {1, 3, 64, 96}, detector_outputs},
      {"face_recognizer.onnx", "data", {-1, 3, 112, 112}, {"fc1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    auto session = build_session(kModels / c.model, false, 1);
    ASSERT_TRUE(session) << session.error().describe();
    auto input = session->first_input();
    // Two checks: the query succeeded, and the model has an input at all.
    ASSERT_TRUE(input && *input);
    EXPECT_EQ((*input)->name, c.input);
    EXPECT_EQ((*input)->shape, c.shape);
    auto outputs = session->output_names();
    ASSERT_TRUE(outputs);
    // Vector equality also checks the order, which must be the model's own.
    EXPECT_EQ(*outputs, c.outputs);
  }
}

}  // namespace
}  // namespace lumetra::runtime
