// The face runtime: the one owner of the loaded face models (the YuNet detector and the SFace
// recogniser). It loads them on first use, records the last use, and an idle unloader drops them
// after a quiet period (180 seconds), so model memory is held only around bursts of face work.
//
// Thread contract: one FaceRuntime, held by shared_ptr, serves every thread. The models are
// reached only through a ModelsGuard, which holds "face lock"; interactive callers take it before
// background passes. Lock order: "face lock" may be held while the last-use lock is taken, never
// the reverse. Both report "face lock poisoned". models_installed only reads file sizes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/named_mutex.h"
#include "base/result.h"
#include "runtime/session.h"

namespace lumetra::faces {

// The loaded face models.
struct FaceModels {
  lumetra::runtime::Session detector;
  // (height, width) when the detector's first input is [?, ?, height, width] with both at least 1.
  std::optional<std::pair<uint64_t, uint64_t>> fixed_input;
  lumetra::runtime::Session recogniser;
  std::string recogniser_input;  // the name of the recogniser's first input
  bool dynamic_batch = false;    // the recogniser's first dimension is dynamic
  // The detector's input of the last run, kept while the models are loaded so that run after
  // run, picture after picture, writes into pages already in the process (an input for the 1280
  // run is up to 15 MB). Only detection uses it; its contents mean nothing between runs.
  std::vector<float> detector_input;
};

class FaceRuntime : public std::enable_shared_from_this<FaceRuntime> {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kIdlePeriod{180};

  // Create through std::make_shared: the idle unloader takes its own handle. `clock` and
  // `idle_period` are the monotonic clock and the quiet time before an unload.
  explicit FaceRuntime(Clock clock = &std::chrono::steady_clock::now,
                       std::chrono::nanoseconds idle_period = kIdlePeriod);
  FaceRuntime(const FaceRuntime&) = delete;
  FaceRuntime& operator=(const FaceRuntime&) = delete;

  // Holds "face lock"; the only way to reach the loaded models.
  class ModelsGuard {
   public:
    ModelsGuard(const ModelsGuard&) = delete;
    ModelsGuard& operator=(const ModelsGuard&) = delete;
    std::optional<FaceModels>& models() LM_NO_THREAD_SAFETY_ANALYSIS { return runtime_.models_; }

   private:
    friend class FaceRuntime;
    explicit ModelsGuard(FaceRuntime& runtime) : runtime_(runtime), guard_(runtime.models_mu_) {}
    FaceRuntime& runtime_;
    NamedMutex::Guard guard_;
  };

  // For interactive callers: counts itself as waiting while it waits, so that background passes
  // hold back. Throws LockPoisoned.
  ModelsGuard lock_interactive();
  // For the faces passes: waits until no interactive caller waits, then for the lock. Throws
  // LockPoisoned.
  ModelsGuard lock_background();

  // Records a use now.
  void touch() LM_EXCLUDES(use_mu_);
  // The time since the last use; the whole idle period before any use.
  std::chrono::nanoseconds idle_time() const LM_EXCLUDES(use_mu_);
  // Drops the loaded models, if any. The last use and a running unloader are left alone.
  void unload();
  // Starts the idle unloader unless one is responsible already.
  void start_idle_unloader();

  // Whether models are loaded (takes "face lock").
  bool loaded();
  // Whether an idle unloader is responsible for unloading.
  bool unloader_running() const { return unloader_.load(); }
  // Whether an interactive caller waits for "face lock".
  bool interactive_waiting() const { return interactive_waiters_.load() != 0; }

 private:
  // The unloader thread's body; `self` keeps the runtime alive while it sleeps.
  static void unload_when_idle(const std::shared_ptr<FaceRuntime>& self);

  const Clock clock_;
  const std::chrono::nanoseconds idle_period_;
  NamedMutex models_mu_{"face lock"};
  std::optional<FaceModels> models_ LM_GUARDED_BY(models_mu_);
  mutable NamedMutex use_mu_{"face lock"};
  std::optional<std::chrono::steady_clock::time_point> last_use_ LM_GUARDED_BY(use_mu_);
  std::atomic<bool> unloader_{false};
  std::atomic<unsigned> interactive_waiters_{0};
};

namespace detect {

// The loaded models, loading them when none are; the thread count only matters for a load.
// Errors: AppError::FaceModelsMissing when the files are not installed; AppError::ModelLoad when
// a session cannot be built or the recogniser has no input (nothing stays loaded).
Result<FaceModels*> load_face_models(FaceRuntime::ModelsGuard& lock,
                                     const std::filesystem::path& data_root, unsigned threads);

}  // namespace detect

namespace runtime {

// True when both face models (model::download::kFaceDetectorFile and kFaceRecognizerFile) lie in
// data_layout::face_models_dir(data_root) with exactly their sizes. A missing or
// unreadable file gives false; no digest is compared.
bool models_installed(const std::filesystem::path& data_root);

}  // namespace runtime

}  // namespace lumetra::faces
