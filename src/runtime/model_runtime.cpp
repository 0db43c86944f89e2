/*
 * Loads the embedding model on demand and lets one caller at a time use it. A caller first wins
 * the turn, where interactive callers go before background ones, and then takes the embedder
 * mutex; ending the EmbedderLock gives both back. unload and status take the embedder mutex alone,
 * without a turn. Parts that ended up on the CPU although the accelerator was allowed are
 * remembered, so later loads do not try it for them again.
 */
#include "runtime/model_runtime.h"

#include "base/usable_cores.h"

namespace lumetra::runtime {

ModelResult<LoadedSession> load_session(const std::filesystem::path& model_path,
                                        bool use_accelerator, unsigned threads) {
  // The setting stays as the user chose it; without a usable card it is simply not acted on.
  if (use_accelerator && accelerator_available()) {
    // A failed build falls through to the CPU below. The flag beside the session tells where it
    // was really built, not what was asked, and note_cpu_parts relies on that.
    if (auto session = build_session(model_path, true, threads)) {
      return LoadedSession{std::move(*session), true};
    }
  }
  return LoadedSession{LM_TRY(build_session(model_path, false, threads)), false};
}

ModelRuntime::ModelRuntime(model::ModelFileTable files) : files_(std::move(files)) {}

// The count rises before the wait, so background callers hold back as soon as this one queues. It
// falls under the same hold of turn_mu_ that takes the turn, so no background caller can slip in
// between.
ModelRuntime::EmbedderLock ModelRuntime::lock_priority() {
  {
    NamedMutex::Guard turn(turn_mu_);
    ++waiting_priority_;
    turn_free_.wait(turn, [&]() LM_REQUIRES(turn_mu_) { return !turn_taken_; });
    --waiting_priority_;
    turn_taken_ = true;
  }
  // turn_mu_ is already free here, so others can still queue while this caller waits for the
  // embedder mutex. The lock is built directly in the caller's object, so the turn ends once.
  return EmbedderLock(*this);
}

ModelRuntime::EmbedderLock ModelRuntime::lock_background() {
  {
    NamedMutex::Guard turn(turn_mu_);
    // When the turn comes free while one search waits, the count is 1 and this caller sleeps on.
    // The search's own end_turn wakes it to check again.
    turn_free_.wait(turn,
                    [&]() LM_REQUIRES(turn_mu_) { return !turn_taken_ && waiting_priority_ == 0; });
    turn_taken_ = true;
  }
  return EmbedderLock(*this);
}

void ModelRuntime::end_turn() {
  NamedMutex::Guard turn(turn_mu_);
  turn_taken_ = false;
  // Wakes all waiters: a single wake-up could reach a background caller that must still hold back,
  // leaving the interactive one asleep.
  turn_free_.notify_all();
}

bool ModelRuntime::interactive_waiting() const {
  NamedMutex::Guard turn(turn_mu_);
  return waiting_priority_ != 0;
}

std::optional<Embedder>& ModelRuntime::slot(EmbedderLock& /*lock*/) { return embedder_; }

Result<Embedder*> ModelRuntime::ensure_embedder(EmbedderLock& lock,
                                                const std::filesystem::path& data_root,
                                                ModelVariant variant) {
  std::optional<Embedder>& embedder = slot(lock);
  if (embedder && embedder->variant == variant) return &*embedder;
  if (!model::download::variant_status(data_root, variant, files_).installed) {
    return fail(AppError::Kind::kModelMissing);
  }
  // Frees the old model before the new one is built, so the two are never in memory together. The
  // installed check has to come before this, or a missing variant would cost the loaded one.
  embedder.reset();

  unsigned threads = threads_.load();
  // A setting of 0 leaves the number to the usable cores.
  if (threads == 0) threads = usable_cores();
  const std::filesystem::path folder = model::download::model_dir(data_root);
  bool text_on_accelerator = false;
  bool vision_on_accelerator = false;
  {
    // The choices are copied out so that cpu_mu_ is not held during the slow loading below.
    NamedMutex::Guard guard(cpu_mu_);
    const bool allowed = use_accelerator_.load();
    text_on_accelerator = allowed && !cpu_only_[cpu_index(variant, ModelPart::kText)];
    vision_on_accelerator = allowed && !cpu_only_[cpu_index(variant, ModelPart::kVision)];
  }

  // The ModelError behind a failed load is dropped: the user is only told to download again.
  auto tokenizer = tokenizer::Tokenizer::from_file(folder / "tokenizer.json");
  if (!tokenizer) return fail(AppError::Kind::kModelLoad);
  const auto& own_files = files_.of(variant);
  // Entry 0 of the variant's file table is the text model and entry 2 the vision model, so the
  // table's order matters here.
  auto text = load_session(folder / own_files[0].path, text_on_accelerator, threads);
  if (!text) return fail(AppError::Kind::kModelLoad);
  auto vision = load_session(folder / own_files[2].path, vision_on_accelerator, threads);
  if (!vision) return fail(AppError::Kind::kModelLoad);

  // Filled only once all three pieces exist, so the slot never holds half a model.
  embedder.emplace(Embedder{std::move(*tokenizer), std::move(*text), std::move(*vision), variant});
  note_cpu_parts(*embedder);
  return &*embedder;
}

void ModelRuntime::note_cpu_parts(const Embedder& embedder) {
  // With the accelerator forbidden, a session on the CPU says nothing about whether the part could
  // run on it.
  if (!use_accelerator_.load()) return;
  NamedMutex::Guard guard(cpu_mu_);
  if (!embedder.text.on_accelerator) cpu_only_.set(cpu_index(embedder.variant, ModelPart::kText));
  if (!embedder.vision.on_accelerator) {
    cpu_only_.set(cpu_index(embedder.variant, ModelPart::kVision));
  }
}

Result<void> ModelRuntime::ensure_ready(const FolderModelContext& context) {
  EmbedderLock lock = lock_background();
  Embedder* embedder = LM_TRY(ensure_embedder(lock, context.data_root, context.variant));
  note_cpu_parts(*embedder);
  return {};
}

// Waits until the current EmbedderLock ends, so a pointer from ensure_embedder stays valid while
// its lock is held. A thread holding that lock must not call this, as both take the same mutex;
// the same goes for the two setters below when the value changes.
void ModelRuntime::unload() {
  NamedMutex::Guard guard(embedder_mu_);
  embedder_.reset();
}

void ModelRuntime::set_threads(unsigned threads) {
  // exchange stores the new value and returns the old one, so setting 4 over 4 keeps the model
  // loaded. The value is stored before the unload, so the next load already uses it.
  if (threads_.exchange(threads) != threads) unload();
}

void ModelRuntime::set_accelerator(bool enabled) {
  if (use_accelerator_.exchange(enabled) != enabled) unload();
}

std::optional<LoadedStatus> ModelRuntime::status() {
  NamedMutex::Guard guard(embedder_mu_);
  if (!embedder_) return std::nullopt;
  return LoadedStatus{embedder_->variant, embedder_->text.on_accelerator,
                      embedder_->vision.on_accelerator};
}

bool ModelRuntime::cpu_only(ModelVariant variant, ModelPart part) const {
  NamedMutex::Guard guard(cpu_mu_);
  return cpu_only_[cpu_index(variant, part)];
}

}  // namespace lumetra::runtime
