// ModelRuntime: the one owner of the embedding model. It holds at most one loaded Embedder (the
// tokenizer and the two sessions of one variant), loads it on demand from the model folder,
// drops it when a setting that shapes it changes, and serialises every use of it behind the
// embedder lock, with priority for interactive callers (search, load_model) over indexing.
//
// Thread contract: every member may be called from any thread. Every use of the Embedder
// happens while an EmbedderLock is held, so the model runs one request at a time in the
// process. Lock order: the embedder lock before the CPU-only lock; the CPU-only lock is never
// held while waiting for the embedder lock. Both are reported as "runtime lock" when poisoned.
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

namespace lumetra::embed::image_prep {
struct PreparedImage;
}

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
  // Set when a model run failed for a file of the folder; the caller reads and clears it.
  bool model_failed = false;
};

// What is loaded, when anything is.
struct LoadedStatus {
  ModelVariant variant;
  bool text_on_accelerator = false;
  bool vision_on_accelerator = false;
};

// Builds a session for one model file: first on the accelerator when asked (its failure is
// discarded), else or then on the CPU. Errors: the CPU build's ModelError.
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
    explicit EmbedderLock(ModelRuntime& runtime) : guard_(runtime.embedder_mu_) {}
    NamedMutex::Guard guard_;
  };

  // For interactive callers: counts itself as waiting, so that background callers hold back,
  // and blocks until the lock is held. Throws LockPoisoned ("runtime lock poisoned").
  EmbedderLock lock_priority();
  // For indexing: waits, polling every 2 ms, until no interactive caller waits, then blocks on
  // the lock. Throws LockPoisoned.
  EmbedderLock lock_background();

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

  // Embeds one prepared picture for storing: at most its first 256 values, L2-normalised.
  // Takes the lock itself (background priority). Returns no vector, and sets
  // context.model_failed, when a model run fails or gives unusable output. Errors: as for
  // ensure_embedder. Defined by the embed library, which callers then link.
  Result<std::optional<std::vector<float>>> embed_image_normalized(
      FolderModelContext& context, embed::image_prep::PreparedImage prepared);

  // Drops the loaded Embedder, if any. Never fails.
  void unload();
  // Sets the intra-op thread count of later loads; a changed value unloads.
  void set_threads(unsigned threads);
  // Allows or forbids the accelerator for later loads; a changed value unloads. The CPU-only
  // parts stay remembered.
  void set_accelerator(bool enabled);

  // What is loaded, read under the embedder lock; none when nothing is.
  std::optional<LoadedStatus> status();

  // Whether (variant, part) is remembered as CPU-only.
  bool cpu_only(ModelVariant variant, ModelPart part) const;
  unsigned threads() const { return threads_.load(); }
  // Whether an interactive caller is waiting for the embedder lock.
  bool interactive_waiting() const { return waiting_priority_.load() != 0; }

 private:
  static size_t cpu_index(ModelVariant variant, ModelPart part) {
    return static_cast<size_t>(variant) * 2 + static_cast<size_t>(part);
  }
  // The slot, reached through a held EmbedderLock.
  std::optional<Embedder>& slot(EmbedderLock& lock) LM_NO_THREAD_SAFETY_ANALYSIS;

  const model::ModelFileTable files_;
  mutable NamedMutex cpu_mu_{"runtime lock"};
  std::bitset<6> cpu_only_ LM_GUARDED_BY(cpu_mu_);
  NamedMutex embedder_mu_{"runtime lock"};
  std::optional<Embedder> embedder_ LM_GUARDED_BY(embedder_mu_);
  std::atomic<unsigned> threads_{0};
  std::atomic<size_t> waiting_priority_{0};
  std::atomic<bool> use_accelerator_{false};
};

}  // namespace lumetra::runtime
