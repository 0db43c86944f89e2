// ModelRuntime: the one owner of the embedding model. It holds at most one loaded Embedder (the
// tokenizer and the two sessions of one variant), loads it on demand from the model folder,
// drops it when a setting that shapes it changes, and serialises every use of it behind the
// embedder lock, with priority for interactive callers (search, load_model) over indexing.
//
// Thread contract: every member may be called from any thread. Every use of the Embedder
// happens while an EmbedderLock is held, so the model runs one request at a time in the
// process. Who takes the embedder lock next is decided under the turn lock, which is held around
// no other lock. Lock order: the embedder lock before the CPU-only lock; the CPU-only lock is
// never held while waiting for the embedder lock. All are reported as "runtime lock" when
// poisoned.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/named_mutex.h"
#include "base/result.h"
#include "model/model_files.h"
#include "runtime/session.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "tokenizer/tokenizer.h"

namespace lumetra::runtime {

using settings::ModelVariant;

// Which of a variant's two model files a session belongs to.
enum class ModelPart : uint8_t { kText, kVision };

struct LoadedSession {
  Session session;
  bool on_accelerator = false;
};

// The loaded model of one variant.
struct Embedder {
  tokenizer::Tokenizer tokenizer;
  LoadedSession text;
  LoadedSession vision;
  ModelVariant variant;
};

// What the folder scan hands to the runtime for one folder's work.
struct FolderModelContext {
  std::filesystem::path data_root;
  ModelVariant variant = ModelVariant::kCompact;
  settings::ImageDetail detail = settings::ImageDetail::kStandard;
};

// What is loaded, when anything is.
struct LoadedStatus {
  ModelVariant variant;
  bool text_on_accelerator = false;
  bool vision_on_accelerator = false;
};

// Builds a session for one model file: first on the accelerator when asked and one is available
// (that failure is discarded), else or then on the CPU. Errors: the CPU build's ModelError.
ModelResult<LoadedSession> load_session(const std::filesystem::path& model_path,
                                        bool use_accelerator, unsigned threads);

class ModelRuntime {
 public:
  // `files` names the model's files and their sizes (the built-in table outside tests).
  explicit ModelRuntime(model::ModelFileTable files = model::builtin_file_table());
  ModelRuntime(const ModelRuntime&) = delete;
  ModelRuntime& operator=(const ModelRuntime&) = delete;

  // Holds the embedder lock; the only way to reach the loaded Embedder.
  class EmbedderLock {
   public:
    EmbedderLock(const EmbedderLock&) = delete;
    EmbedderLock& operator=(const EmbedderLock&) = delete;

   private:
    friend class ModelRuntime;
    // Hands the turn on when the lock ends, also when taking the embedder mutex throws.
    class Turn {
     public:
      explicit Turn(ModelRuntime& runtime) : runtime_(runtime) {}
      ~Turn() { runtime_.end_turn(); }
      Turn(const Turn&) = delete;
      Turn& operator=(const Turn&) = delete;

     private:
      ModelRuntime& runtime_;
    };

    // The caller has taken the turn; the members end in reverse order, the mutex first.
    explicit EmbedderLock(ModelRuntime& runtime) : turn_(runtime), guard_(runtime.embedder_mu_) {}
    Turn turn_;
    NamedMutex::Guard guard_;
  };

  // For interactive callers: counts itself as waiting, so that background callers hold back,
  // and blocks until the lock is held; interactive callers take it before any background one.
  // Throws LockPoisoned ("runtime lock poisoned").
  EmbedderLock lock_priority() LM_EXCLUDES(turn_mu_);
  // For indexing: blocks until the lock is free and no interactive caller waits, then holds it.
  // Throws LockPoisoned.
  EmbedderLock lock_background() LM_EXCLUDES(turn_mu_);

  // The loaded Embedder of `variant`, loading it when another or none is loaded. Returns at once
  // when `variant` is loaded, without looking at the disk. Errors: AppError::ModelMissing when
  // the variant is not completely on disk (whatever is loaded stays loaded);
  // AppError::ModelLoad when the tokenizer or a session cannot be built (the slot is then empty).
  Result<Embedder*> ensure_embedder(EmbedderLock& lock, const std::filesystem::path& data_root,
                                    ModelVariant variant);

  // With the accelerator allowed, remembers each part of `embedder` that runs on the CPU, so
  // that later loads of it skip the accelerator. Does nothing otherwise.
  void note_cpu_parts(const Embedder& embedder);

  // Loads the folder's variant ahead of its files (background priority). Errors: as for
  // ensure_embedder.
  Result<void> ensure_ready(const FolderModelContext& context);

  // Drops the loaded Embedder, if any. Never fails.
  void unload();
  // Sets the intra-op thread count of later loads; a changed value unloads.
  void set_threads(unsigned threads);
  // Allows or forbids the accelerator for later loads; a changed value unloads. The CPU-only
  // parts stay remembered.
  void set_accelerator(bool enabled);

  // What is loaded, read under the embedder lock; none when nothing is.
  std::optional<LoadedStatus> status();

  // The model's files and sizes this runtime loads from.
  const model::ModelFileTable& files() const { return files_; }
  // Whether (variant, part) is remembered as CPU-only.
  bool cpu_only(ModelVariant variant, ModelPart part) const;
  unsigned threads() const { return threads_.load(); }
  // Whether an interactive caller is waiting for the embedder lock.
  bool interactive_waiting() const LM_EXCLUDES(turn_mu_);

 private:
  static size_t cpu_index(ModelVariant variant, ModelPart part) {
    return static_cast<size_t>(variant) * 2 + static_cast<size_t>(part);
  }
  // Frees the turn and wakes the callers waiting for it.
  void end_turn() LM_EXCLUDES(turn_mu_);
  // The slot, reached through a held EmbedderLock.
  std::optional<Embedder>& slot(EmbedderLock& lock) LM_NO_THREAD_SAFETY_ANALYSIS;

  const model::ModelFileTable files_;
  mutable NamedMutex cpu_mu_{"runtime lock"};
  std::bitset<6> cpu_only_ LM_GUARDED_BY(cpu_mu_);
  NamedMutex embedder_mu_{"runtime lock"};
  std::optional<Embedder> embedder_ LM_GUARDED_BY(embedder_mu_);
  mutable NamedMutex turn_mu_{"runtime lock"};
  NamedCondVar turn_free_;
  bool turn_taken_ LM_GUARDED_BY(turn_mu_) = false;  // an EmbedderLock exists
  size_t waiting_priority_ LM_GUARDED_BY(turn_mu_) = 0;
  std::atomic<unsigned> threads_{0};
  std::atomic<bool> use_accelerator_{false};
};

}  // namespace lumetra::runtime
