#include "runtime/session.h"

#include <onnxruntime_c_api.h>
#include <pthread.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "base/result.h"
#include "base/thread_name.h"

namespace lumetra::runtime {
namespace {

// The headers' version; the library we ship is newer and still serves it.
constexpr uint32_t kApiVersion = 21;
constexpr GraphOptimizationLevel kOptimizationLevel = static_cast<GraphOptimizationLevel>(3);

const OrtApi& api() {
  static const OrtApi* const instance = OrtGetApiBase()->GetApi(kApiVersion);
  return *instance;
}

// The runtime's release functions are reached through its API table, so each has a function here
// that CHandle can name.
void release_status(OrtStatus* s) { api().ReleaseStatus(s); }
void release_options(OrtSessionOptions* o) { api().ReleaseSessionOptions(o); }
void release_value(OrtValue* v) { api().ReleaseValue(v); }
void release_type_info(OrtTensorTypeAndShapeInfo* i) { api().ReleaseTensorTypeAndShapeInfo(i); }
void release_type(OrtTypeInfo* i) { api().ReleaseTypeInfo(i); }
using ValuePtr = CHandle<OrtValue, &release_value>;

// Returns a runtime failure (a non-null status) as a ModelError from the enclosing function.
#define LM_ORT(call)                                                     \
  do {                                                                   \
    if (OrtStatus* lm_ort_status_ = (call)) {                            \
      return model_fail(ModelError::from_runtime_error(lm_ort_status_)); \
    }                                                                    \
  } while (0)

// Unless this variable is set when the first environment is made, the runtime starts its telemetry
// client, which leaves a debug log (mat-debug-<pid>.log) and a session file (.ses) in the
// temporary folder. Set while static objects are built, before main and any thread of ours, so no
// other thread reads the environment while it changes.
[[maybe_unused]] const bool kTelemetryClientOff = ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;

// The process-wide environment; created once, never released.
ModelResult<OrtEnv*> environment() {
  static std::mutex mu;
  static OrtEnv* env = nullptr;
  std::lock_guard lock(mu);
  if (env != nullptr) return env;
  OrtEnv* created = nullptr;
  LM_ORT(api().CreateEnv(ORT_LOGGING_LEVEL_ERROR, "lumetra", &created));
  if (OrtStatus* s = api().DisableTelemetryEvents(created)) {
    api().ReleaseEnv(created);
    return model_fail(ModelError::from_runtime_error(s));
  }
  env = created;
  return env;
}

// One model thread: the handle the runtime holds, and what the thread runs.
struct ModelThread {
  pthread_t id{};
  OrtThreadWorkerFn work = nullptr;
  void* work_arg = nullptr;
};

void* run_model_thread(void* arg) {
  auto* thread = static_cast<ModelThread*>(arg);
  thread->work(thread->work_arg);
  return nullptr;
}

OrtCustomThreadHandle spawn_model_thread(void* /*options*/, OrtThreadWorkerFn work,
                                         void* work_arg) {
  auto thread = std::make_unique<ModelThread>();
  thread->work = work;
  thread->work_arg = work_arg;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return nullptr;
  int rc = pthread_attr_setstacksize(&attr, kModelThreadStackBytes);
  if (rc == 0) rc = pthread_create(&thread->id, &attr, &run_model_thread, thread.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return nullptr;  // the runtime then fails the session build
  // Named here rather than by the thread itself, so the name is in place before the session
  // build returns.
  pthread_setname_np(thread->id, fit_thread_name(kModelThreadName).c_str());
  return reinterpret_cast<OrtCustomThreadHandle>(thread.release());
}

void join_model_thread(OrtCustomThreadHandle handle) {
  std::unique_ptr<ModelThread> thread(
      reinterpret_cast<ModelThread*>(const_cast<OrtCustomHandleType*>(handle)));
  if (thread) pthread_join(thread->id, nullptr);
}

std::string shape_text(std::span<const int64_t> shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

void release_memory_info(OrtMemoryInfo* m) { api().ReleaseMemoryInfo(m); }

// Where the caller's input values live: plain process memory.
ModelResult<const OrtMemoryInfo*> host_memory() {
  static const ModelResult<CHandle<OrtMemoryInfo, &release_memory_info>> memory =
      []() -> ModelResult<CHandle<OrtMemoryInfo, &release_memory_info>> {
    OrtMemoryInfo* raw = nullptr;
    LM_ORT(api().CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &raw));
    return CHandle<OrtMemoryInfo, &release_memory_info>(raw);
  }();
  if (!memory) return model_fail(memory.error());
  return memory->get();
}

// A tensor over the caller's values, read in place by the run: an input of a detector is
// megabytes, and a copy would cost a fresh allocation and its page faults on every run. The
// runtime never writes an input, so the values stay as the caller left them.
template <typename T>
ModelResult<ValuePtr> wrap_tensor(const std::vector<int64_t>& shape, std::span<const T> values,
                                  ONNXTensorElementDataType element_type) {
  LM_TRY(check_tensor(shape, values.size()));
  const OrtMemoryInfo* memory = LM_TRY(host_memory());
  // A tensor without values still needs an address; this one is never read.
  static T none{};
  T* data = values.empty() ? &none : const_cast<T*>(values.data());
  OrtValue* raw = nullptr;
  LM_ORT(api().CreateTensorWithDataAsOrtValue(memory, data, values.size_bytes(), shape.data(),
                                              shape.size(), element_type, &raw));
  return ValuePtr(raw);
}

ModelResult<FloatTensor> read_float_tensor(const OrtValue* value, const std::string& name) {
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  LM_ORT(api().GetTensorTypeAndShape(value, &raw_info));
  CHandle<OrtTensorTypeAndShapeInfo, &release_type_info> info(raw_info);
  ONNXTensorElementDataType type{};
  LM_ORT(api().GetTensorElementType(info.get(), &type));
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return model_fail(ModelError::message("output \"" + name + "\" is not a float tensor"));
  }
  size_t rank = 0;
  LM_ORT(api().GetDimensionsCount(info.get(), &rank));
  FloatTensor tensor;
  tensor.shape.resize(rank);
  LM_ORT(api().GetDimensions(info.get(), tensor.shape.data(), rank));
  size_t count = 0;
  LM_ORT(api().GetTensorShapeElementCount(info.get(), &count));
  if (count > 0) {
    float* data = nullptr;
    LM_ORT(
        api().GetTensorMutableData(const_cast<OrtValue*>(value), reinterpret_cast<void**>(&data)));
    tensor.values.assign(data, data + count);
  }
  return tensor;
}

}  // namespace

ModelError ModelError::from_runtime_error(OrtStatus* status) {
  CHandle<OrtStatus, &release_status> owned(status);
  return message(api().GetErrorMessage(owned.get()));
}

std::string ModelError::describe() const {
  switch (kind()) {
    case Kind::kMessage:
      return "model error: " + text();
    case Kind::kTokenizer:
      return "tokenizer error: " + text();
    case Kind::kInvalidOutput:
      return "invalid model output";
  }
  return "model error";
}

ModelResult<void> check_tensor(std::span<const int64_t> shape, size_t value_count) {
  uint64_t product = 1;
  bool valid = true;
  for (int64_t dim : shape) {
    if (dim < 0) {
      valid = false;
      break;
    }
    product *= static_cast<uint64_t>(dim);
  }
  if (valid && product == value_count) return {};
  return model_fail(ModelError::message("a tensor of shape " + shape_text(shape) + " cannot hold " +
                                        std::to_string(value_count) + " values"));
}

void detail::release_session(OrtSession* session) { api().ReleaseSession(session); }

ModelResult<std::vector<FloatTensor>> Session::run(std::span<const TensorInput> inputs,
                                                   std::span<const std::string> output_names) {
  std::vector<ValuePtr> owned_inputs;
  std::vector<const OrtValue*> input_values;
  std::vector<const char*> input_names;
  for (const TensorInput& input : inputs) {
    auto value = std::visit(
        [&](auto values) {
          using T = typename decltype(values)::value_type;
          if constexpr (std::is_same_v<T, float>) {
            return wrap_tensor(input.shape, values, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
          } else {
            return wrap_tensor(input.shape, values, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
          }
        },
        input.values);
    ValuePtr tensor = LM_TRY(std::move(value));
    input_values.push_back(tensor.get());
    input_names.push_back(input.name.c_str());
    owned_inputs.push_back(std::move(tensor));
  }

  std::vector<const char*> names;
  for (const std::string& name : output_names) names.push_back(name.c_str());
  std::vector<OrtValue*> raw_outputs(names.size(), nullptr);
  OrtStatus* status =
      api().Run(session_.get(), nullptr, input_names.data(), input_values.data(),
                input_values.size(), names.data(), names.size(), raw_outputs.data());
  std::vector<ValuePtr> outputs(raw_outputs.begin(), raw_outputs.end());
  LM_ORT(status);

  std::vector<FloatTensor> result;
  for (size_t i = 0; i < outputs.size(); ++i) {
    result.push_back(LM_TRY(read_float_tensor(outputs[i].get(), output_names[i])));
  }
  return result;
}

namespace {

// A name the runtime allocated, copied and freed.
ModelResult<std::string> take_name(OrtAllocator* allocator, char* raw) {
  std::string name(raw);
  LM_ORT(api().AllocatorFree(allocator, raw));
  return name;
}

}  // namespace

ModelResult<std::optional<InputInfo>> Session::first_input() const {
  size_t count = 0;
  LM_ORT(api().SessionGetInputCount(session_.get(), &count));
  if (count == 0) return std::optional<InputInfo>();
  OrtAllocator* allocator = nullptr;
  LM_ORT(api().GetAllocatorWithDefaultOptions(&allocator));
  char* raw_name = nullptr;
  LM_ORT(api().SessionGetInputName(session_.get(), 0, allocator, &raw_name));
  InputInfo input{LM_TRY(take_name(allocator, raw_name)), {}};
  OrtTypeInfo* raw_type = nullptr;
  LM_ORT(api().SessionGetInputTypeInfo(session_.get(), 0, &raw_type));
  CHandle<OrtTypeInfo, &release_type> type(raw_type);
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  LM_ORT(api().CastTypeInfoToTensorInfo(type.get(), &tensor));
  if (tensor != nullptr) {
    size_t rank = 0;
    LM_ORT(api().GetDimensionsCount(tensor, &rank));
    input.shape.resize(rank);
    LM_ORT(api().GetDimensions(tensor, input.shape.data(), rank));
  }
  return std::optional<InputInfo>(std::move(input));
}

ModelResult<std::vector<std::string>> Session::output_names() const {
  size_t count = 0;
  LM_ORT(api().SessionGetOutputCount(session_.get(), &count));
  OrtAllocator* allocator = nullptr;
  LM_ORT(api().GetAllocatorWithDefaultOptions(&allocator));
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    char* raw_name = nullptr;
    LM_ORT(api().SessionGetOutputName(session_.get(), i, allocator, &raw_name));
    names.push_back(LM_TRY(take_name(allocator, raw_name)));
  }
  return names;
}

bool accelerator_available() { return false; }

ModelResult<Session> build_session(const std::filesystem::path& model_path, bool use_accelerator,
                                   unsigned threads) {
  OrtEnv* env = LM_TRY(environment());

  OrtSessionOptions* raw_options = nullptr;
  LM_ORT(api().CreateSessionOptions(&raw_options));
  CHandle<OrtSessionOptions, &release_options> options(raw_options);
  // No execution-provider selection policy is set: the library has only its CPU provider, and
  // the API version we build against has no such call.
  LM_ORT(api().SetSessionGraphOptimizationLevel(options.get(), kOptimizationLevel));
  if (use_accelerator) return model_fail(ModelError::message("no GPU runtime on this system"));

  LM_ORT(api().SetIntraOpNumThreads(options.get(), static_cast<int>(threads)));
  LM_ORT(api().SessionOptionsSetCustomThreadCreationOptions(options.get(), nullptr));
  LM_ORT(api().SessionOptionsSetCustomCreateThreadFn(options.get(), &spawn_model_thread));
  LM_ORT(api().SessionOptionsSetCustomJoinThreadFn(options.get(), &join_model_thread));
  // Idle model threads sleep instead of spinning between runs.
  LM_ORT(api().AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0"));

  OrtSession* raw_session = nullptr;
  LM_ORT(api().CreateSession(env, model_path.c_str(), options.get(), &raw_session));
  return Session(Session::Handle(raw_session));
}

}  // namespace lumetra::runtime
