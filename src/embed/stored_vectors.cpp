/*
 * Runs the embedding model for indexing and returns vectors ready to store. Both public calls pass
 * a lambda to one helper, which holds the embedder lock while the model is loaded and run, and
 * they normalise after it is released. Failures to load come back as errors, whereas a failed run
 * becomes an empty optional.
 */
#include "embed/stored_vectors.h"

#include <utility>

#include "embed/image_embedding.h"
#include "embed/text_embedding.h"

namespace lumetra::embed {
namespace {

// `run` over the folder's Embedder under the embedder lock (background priority), then the
// parts that ran on the CPU noted; the lock ends before the caller reduces the result.
template <typename Run>
auto with_folder_embedder(runtime::ModelRuntime& runtime,
                          const runtime::FolderModelContext& context, Run run)
    -> Result<decltype(run(std::declval<runtime::Embedder&>()))> {
  // Held until this function returns, including an early return when loading fails, so the
  // embedder pointer must not outlive this scope.
  runtime::ModelRuntime::EmbedderLock lock = runtime.lock_background();
  runtime::Embedder* embedder =
      LM_TRY(runtime.ensure_embedder(lock, context.data_root, context.variant));
  auto out = run(*embedder);
  // Runs whether or not `out` holds a failure, and needs the embedder while the lock is still
  // held.
  runtime.note_cpu_parts(*embedder);
  return out;
}

}  // namespace

Result<std::optional<std::vector<float>>> embed_image_normalized(
    runtime::ModelRuntime& runtime, const runtime::FolderModelContext& context,
    image_prep::PreparedImage prepared) {
  ModelResult<std::vector<float>> vector =
      LM_TRY(with_folder_embedder(runtime, context, [&](runtime::Embedder& embedder) {
        return embed_image(embedder, prepared);
      }));
  if (!vector) return std::nullopt;
  return first_normalized(*vector);
}

Result<std::optional<std::vector<std::vector<float>>>> embed_texts_normalized(
    runtime::ModelRuntime& runtime, const runtime::FolderModelContext& context,
    std::span<const std::string> texts) {
  ModelResult<std::vector<std::vector<float>>> rows = LM_TRY(with_folder_embedder(
      runtime, context, [&](runtime::Embedder& embedder) { return embed_texts(embedder, texts); }));
  // Callers match vectors to texts by position, so a different row count makes the whole batch
  // unusable. With no texts, both counts are 0 and the result is an empty list, not an absent one.
  if (!rows || rows->size() != texts.size()) return std::nullopt;
  std::vector<std::vector<float>> vectors;
  vectors.reserve(rows->size());
  for (const std::vector<float>& row : *rows) vectors.push_back(first_normalized(row));
  return vectors;
}

}  // namespace lumetra::embed
