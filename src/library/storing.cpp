// SearchIndex::store_indexed_file: the model work for one extracted file, then its row and
// chunks in one transaction, then the in-memory stores.
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "embed/image_embedding.h"
#include "embed/image_prep.h"
#include "embed/text_embedding.h"
#include "extract/extract.h"
#include "library/search_index.h"
#include "runtime/model_runtime.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr size_t kTextBatch = 8;

// The document's title: its file name without the last extension; a name whose only dot is its
// first character is taken whole.
std::string document_title(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty()) return "none";
  const size_t dot = name.rfind('.');
  return utf8_lossy(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

struct Produced {
  std::vector<db::ChunkValues> chunks;
  bool canceled = false;
};

Result<void> add_image_chunk(runtime::ModelRuntime& runtime, runtime::FolderModelContext& context,
                             embed::image_prep::PreparedImage prepared, db::ChunkValues chunk,
                             std::vector<db::ChunkValues>& out) {
  std::optional<std::vector<float>> vector =
      LM_TRY(runtime.embed_image_normalized(context, std::move(prepared)));
  if (!vector) return {};
  chunk.vector = store::quantize(*vector);
  out.push_back(std::move(chunk));
  return {};
}

Result<void> embed_document(runtime::ModelRuntime& runtime, runtime::FolderModelContext& context,
                            const fs::path& path, ExtractedContent::Document& doc,
                            std::vector<db::ChunkValues>& out) {
  const std::string title = document_title(path);
  for (size_t begin = 0; begin < doc.chunks.size(); begin += kTextBatch) {
    const size_t end = std::min(doc.chunks.size(), begin + kTextBatch);
    std::vector<std::string> inputs;
    for (size_t k = begin; k < end; ++k) {
      inputs.push_back("title: " + title + " | text: " + doc.chunks[k].text);
    }
    runtime::ModelResult<std::vector<std::vector<float>>> vectors;
    {
      runtime::ModelRuntime::EmbedderLock lock = runtime.lock_background();
      runtime::Embedder* embedder =
          LM_TRY(runtime.ensure_embedder(lock, context.data_root, context.variant));
      vectors = embed::embed_texts(*embedder, inputs);
      runtime.note_cpu_parts(*embedder);
    }
    if (!vectors || vectors->size() != inputs.size()) {
      context.model_failed = true;
      continue;
    }
    for (size_t k = begin; k < end; ++k) {
      db::ChunkValues chunk;
      chunk.vector = store::quantize(embed::first_normalized((*vectors)[k - begin]));
      chunk.text = std::move(doc.chunks[k].text);
      chunk.page = doc.chunks[k].page;
      out.push_back(std::move(chunk));
    }
  }
  for (PageImage& page : doc.pages) {
    db::ChunkValues chunk;
    chunk.page = page.page;
    LM_TRY(add_image_chunk(runtime, context, std::move(page.prepared), std::move(chunk), out));
  }
  return {};
}

}  // namespace

Result<StoreOutcome> SearchIndex::store_indexed_file(runtime::ModelRuntime& runtime,
                                                     runtime::FolderModelContext& context,
                                                     std::string_view folder_id,
                                                     ExtractedFile file) {
  context.model_failed = false;
  if (file.content.get_if<ExtractedContent::Canceled>()) return StoreOutcome::kNotStored;

  db::FileRowValues row;
  row.folder_id = std::string(folder_id);
  row.path = utf8_lossy(file.path.native());
  row.name = utf8_lossy(file.path.filename().native());
  row.kind = std::string(to_text(file.kind));
  row.size = file.size;
  row.modified = file.modified;
  row.model = std::string(settings::to_text(context.variant));
  row.detail = std::string(settings::to_text(context.detail));
  row.hash = file.hash;

  std::vector<db::ChunkValues> chunks;
  std::optional<FailReason> reason;
  if (auto* image = file.content.get_if<ExtractedContent::Image>()) {
    row.width = image->width;
    row.height = image->height;
    row.thumb = image->thumb;
    row.text_read = image->text_read;
    db::ChunkValues chunk;
    chunk.text = image->text;
    LM_TRY(add_image_chunk(runtime, context, std::move(image->prepared), std::move(chunk), chunks));
  } else if (auto* video = file.content.get_if<ExtractedContent::Video>()) {
    row.width = video->width;
    row.height = video->height;
    row.thumb = video->thumb;
    row.duration = video->duration_ms;
    const uint32_t budget = embed::image_prep::token_budget(context.detail);
    for (VideoFrame& frame : video->frames) {
      wait_while_held();
      if (cancelled()) return StoreOutcome::kNotStored;
      db::ChunkValues chunk;
      chunk.time_ms = frame.time_ms;
      embed::image_prep::PreparedImage prepared =
          embed::image_prep::prepare_image(frame.picture, budget);
      frame.picture = {};  // the frame's pixels are no longer needed once prepared
      LM_TRY(add_image_chunk(runtime, context, std::move(prepared), std::move(chunk), chunks));
    }
  } else if (auto* doc = file.content.get_if<ExtractedContent::Document>()) {
    row.thumb = doc->thumb;
    LM_TRY(embed_document(runtime, context, file.path, *doc, chunks));
  } else if (auto* failed = file.content.get_if<ExtractedContent::Failed>()) {
    reason = failed->reason;
  }
  if (!reason && chunks.empty()) {
    reason = context.model_failed ? FailReason::kModel : FailReason::kEmpty;
  }
  if (reason) {
    row.failed = true;
    row.fail_reason = std::string(to_text(*reason));
    row.width.reset();
    row.height.reset();
    row.thumb.reset();
    row.duration.reset();
    row.text_read.reset();
  }
  row.indexed_at = now_ms();

  db::WrittenFile written =
      LM_TRY(on_library([&](db::Database& db) { return db::write_file(db, row, chunks); }));
  if (written.unused_thumb) {
    std::error_code ec;
    fs::remove(*written.unused_thumb, ec);
  }

  std::vector<StoreEntry> entries;
  entries.reserve(chunks.size());
  const bool document = file.kind == FileKind::kDocument;
  for (size_t k = 0; k < chunks.size(); ++k) {
    StoreEntry e;
    e.kind = row.kind;
    e.vector = std::move(chunks[k].vector);
    e.id = written.chunk_ids[k];
    e.file_id = written.file_id;
    e.text = document && chunks[k].text.has_value();
    entries.push_back(std::move(e));
  }
  const int64_t files[] = {written.file_id};
  replace_chunk_vectors(files, std::move(entries));
  LM_TRY(sync_file_faces(written.file_id));
  return reason ? StoreOutcome::kStoredFailed : StoreOutcome::kStored;
}

}  // namespace lumetra::index
