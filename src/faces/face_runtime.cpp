/*
 * Loads the face models into a slot guarded by the face lock and empties that slot again after a
 * quiet period. Callers take a guard, load through it, and afterwards call touch before
 * start_idle_unloader. That order matters, because an unloader about to finish looks at the last
 * use once more before it goes. The unloader works on a detached thread that shares ownership of
 * the runtime.
 */
#include "faces/face_runtime.h"

#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"
#include "model/model_files.h"
#include "settings/data_layout.h"

namespace lumetra::faces::runtime {
namespace {

namespace fs = std::filesystem;

bool has_size(const fs::path& path, uint64_t bytes) {
  // With the error_code overload a missing file reports through `ec` instead of throwing.
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return !ec && size == bytes;
}

}  // namespace

bool models_installed(const fs::path& data_root) {
  using model::download::kFaceDetectorFile;
  using model::download::kFaceRecognizerFile;
  const fs::path dir = data_layout::face_models_dir(data_root);
  return has_size(dir / kFaceDetectorFile.path, kFaceDetectorFile.size) &&
         has_size(dir / kFaceRecognizerFile.path, kFaceRecognizerFile.size);
}

}  // namespace lumetra::faces::runtime

namespace lumetra::faces {

namespace fs = std::filesystem;

using std::chrono::nanoseconds;

FaceRuntime::FaceRuntime(Clock clock, nanoseconds idle_period)
    : clock_(std::move(clock)), idle_period_(idle_period) {}

FaceRuntime::ModelsGuard FaceRuntime::lock_interactive() {
  // Counted before trying the lock, so a background caller polling the count holds back from this
  // moment.
  interactive_waiters_.fetch_add(1);
  // Leaves the count as soon as the lock is held, also when taking it throws.
  struct Leave {
    std::atomic<unsigned>& waiters;
    ~Leave() { waiters.fetch_sub(1); }
  } leave{interactive_waiters_};
  return ModelsGuard(*this);
}

FaceRuntime::ModelsGuard FaceRuntime::lock_background() {
  // Polls without holding any lock, so interactive callers are not blocked by the wait itself.
  while (interactive_waiters_.load() != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ModelsGuard(*this);
}

void FaceRuntime::touch() {
  const auto now = clock_();
  NamedMutex::Guard guard(use_mu_);
  last_use_ = now;
}

nanoseconds FaceRuntime::idle_time() const {
  // Read before the lock, so no call out happens under it.
  const auto now = clock_();
  NamedMutex::Guard guard(use_mu_);
  if (!last_use_) return idle_period_;
  // Another thread's touch can land between the clock reading and the lock, which puts the last
  // use after `now`. Without this the result would be negative and the unloader would sleep longer
  // than the period.
  if (now < *last_use_) return nanoseconds{0};
  return now - *last_use_;
}

void FaceRuntime::unload() {
  ModelsGuard lock(*this);
  lock.models().reset();
}

bool FaceRuntime::loaded() {
  ModelsGuard lock(*this);
  return lock.models().has_value();
}

void FaceRuntime::start_idle_unloader() {
  // The exchange lets just one of several simultaneous callers start a thread.
  if (unloader_.exchange(true)) return;
  std::thread(&FaceRuntime::unload_when_idle, shared_from_this()).detach();
}

void FaceRuntime::unload_when_idle(const std::shared_ptr<FaceRuntime>& self) {
  for (;;) {
    const nanoseconds idle = self->idle_time();
    // Sleeps only for the remainder: 50 s after a use with a 180 s period, it sleeps 130 s and
    // then measures again, since later uses move the deadline.
    if (idle < self->idle_period_) {
      std::this_thread::sleep_for(self->idle_period_ - idle);
      continue;
    }
    {
      ModelsGuard lock(*self);
      // The models may have been used while this thread waited for the lock. Leaving the block by
      // continue also releases it.
      if (self->idle_time() < self->idle_period_) continue;  // used meanwhile
      lock.models().reset();
    }
    // Cleared before the last idle check, so no use is missed: a caller that still finds the flag
    // set has already touched the runtime, and the check below sees that.
    self->unloader_.store(false);
    if (self->idle_time() >= self->idle_period_) return;
    // Used (and perhaps loaded again) since the unload: keep watching unless another unloader
    // has taken over.
    if (self->unloader_.exchange(true)) return;
  }
}

namespace detect {

Result<FaceModels*> load_face_models(FaceRuntime::ModelsGuard& lock, const fs::path& data_root,
                                     unsigned threads) {
  std::optional<FaceModels>& slot = lock.models();
  // Models already loaded are returned as they are, so this call's data_root and thread count have
  // no effect.
  if (slot) return &*slot;
  if (!runtime::models_installed(data_root)) return fail(AppError::Kind::kFaceModelsMissing);
  const fs::path dir = data_layout::face_models_dir(data_root);
  auto detector = lumetra::runtime::build_session(dir / model::download::kFaceDetectorFile.path,
                                                  false, threads);
  if (!detector) return fail(AppError::Kind::kModelLoad);
  auto recogniser = lumetra::runtime::build_session(dir / model::download::kFaceRecognizerFile.path,
                                                    false, threads);
  if (!recogniser) return fail(AppError::Kind::kModelLoad);
  auto detector_input = detector->first_input();
  auto recogniser_input = recogniser->first_input();
  if (!detector_input || !recogniser_input || !*recogniser_input) {
    return fail(AppError::Kind::kModelLoad);
  }
  std::optional<std::pair<uint64_t, uint64_t>> fixed;
  if (*detector_input) {
    const std::vector<int64_t>& shape = (*detector_input)->shape;
    // A shape of [1, 3, 640, 640] gives (640, 640); a dimension below 1 leaves the size open.
    if (shape.size() == 4 && shape[2] >= 1 && shape[3] >= 1) {
      fixed = {static_cast<uint64_t>(shape[2]), static_cast<uint64_t>(shape[3])};
    }
  }
  const std::vector<int64_t>& recogniser_shape = (*recogniser_input)->shape;
  // Filled only after every check has passed, so a failed load leaves the slot empty and the next
  // call tries again. The returned pointer leads into the slot and dangles once the models are
  // unloaded, so use it only under the guard.
  slot = FaceModels{std::move(*detector),
                    fixed,
                    std::move(*recogniser),
                    (*recogniser_input)->name,
                    !recogniser_shape.empty() && recogniser_shape[0] < 0,
                    {}};
  return &*slot;
}

}  // namespace detect
}  // namespace lumetra::faces
