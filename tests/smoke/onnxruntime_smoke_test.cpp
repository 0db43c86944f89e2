#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <cstdio>

namespace {

// The headers are API version 21; the library is newer and must still serve that version.
constexpr uint32_t kApiVersion = 21;

TEST(OnnxRuntimeSmokeTest, CreatesAnEnvironmentAndReportsItsVersion) {
  const OrtApiBase* base = OrtGetApiBase();
  ASSERT_NE(base, nullptr);
  const OrtApi* api = base->GetApi(kApiVersion);
  ASSERT_NE(api, nullptr);
  std::printf("ONNX Runtime %s\n", base->GetVersionString());

  OrtEnv* env = nullptr;
  OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "lumetra-smoke", &env);
  ASSERT_EQ(status, nullptr) << api->GetErrorMessage(status);
  ASSERT_EQ(api->DisableTelemetryEvents(env), nullptr);
  api->ReleaseEnv(env);
}

}  // namespace
