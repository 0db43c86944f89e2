// The one adapter over ONNX Runtime: the process-wide inference environment, building sessions
// with the program's options, and running them on named tensors. Nothing else in the program
// calls the runtime's API (the face runtime builds its sessions here too).
//
// Thread contract: build_session may be called from any thread; the environment is created once
// under a process-wide lock. A Session may be run from one thread at a time (callers serialise
// runs under their own lock). Every intra-op worker of every session is a thread of ours named
// "lumetra-model" with a 2 MiB stack; it ends when its session is destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/c_handle.h"
#include "runtime/model_error.h"

struct OrtSession;

namespace lumetra::runtime {

inline constexpr std::string_view kModelThreadName = "lumetra-model";
inline constexpr size_t kModelThreadStackBytes = size_t{2} << 20;

// One named input. The run reads the values in place: they must stay alive and unchanged until
// it returns.
struct TensorInput {
  std::string name;
  std::vector<int64_t> shape;
  std::variant<std::span<const float>, std::span<const int64_t>> values;
};

// One 32-bit float output as the runtime produced it.
struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// A model input as the model declares it: a dynamic dimension reads negative; the shape is empty
// for an input that is not a tensor.
struct InputInfo {
  std::string name;
  std::vector<int64_t> shape;
};

// Fails with ModelError::kMessage naming the shape and the count when `value_count` is not the
// product of `shape` (or a dimension is negative); succeeds otherwise.
ModelResult<void> check_tensor(std::span<const int64_t> shape, size_t value_count);

namespace detail {
void release_session(OrtSession* session);
}  // namespace detail

class Session {
 public:
  using Handle = CHandle<OrtSession, &detail::release_session>;
  explicit Session(Handle session) : session_(std::move(session)) {}

  // Runs the model with `inputs` (in the given order) and returns the named float outputs in the
  // order asked for. Errors: kMessage for a malformed input (check_tensor), a runtime failure
  // (its text, for example an unknown output name) or an output that is not 32-bit float.
  ModelResult<std::vector<FloatTensor>> run(std::span<const TensorInput> inputs,
                                            std::span<const std::string> output_names);

  // The model's first input; none when it has no input. Errors: the runtime's text.
  ModelResult<std::optional<InputInfo>> first_input() const;
  // The names of the model's outputs in the model's order. Errors: the runtime's text.
  ModelResult<std::vector<std::string>> output_names() const;

 private:
  Handle session_;
};

// Whether a session can be placed on a graphics card on this computer. It cannot on any yet: no
// execution provider is appended to a session, so the library's CPU provider runs every model.
// The library's own list of providers is no guide to a usable card: ours names its CUDA, TensorRT
// and WebGPU providers on a computer without a graphics card, as it was built with them, though
// we ship none of their device libraries. Never fails.
bool accelerator_available();

// Builds a session from a model file (its external weights are read from beside it) with the
// program's options and `threads` intra-op threads. Errors: kMessage "no GPU runtime on this
// system" when `use_accelerator` is set (before any file is opened), else kMessage with the
// runtime's text (missing or invalid file, a model thread that could not be started).
ModelResult<Session> build_session(const std::filesystem::path& model_path, bool use_accelerator,
                                   unsigned threads);

}  // namespace lumetra::runtime
