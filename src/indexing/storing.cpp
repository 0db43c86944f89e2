/*
 * Turns one extracted file into a database row and its embedded chunks, then hands both to the
 * search index to write. store_file calls embed_file, which fills the row according to the kind of
 * content and feeds pictures, frames or text through one ContentEmbedder. Its take() then yields
 * the chunks together with a flag for failed model runs. Runtime errors leave through LM_TRY
 * before anything is written, while a run that yields no vector costs only the chunks it was meant
 * for.
 */
#include "indexing/storing.h"

#include <algorithm>
#include <utility>

#include "base/utf8.h"
#include "embed/image_prep.h"
#include "embed/stored_vectors.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr size_t kTextBatch = 8;

// The document's title: its file name without the last extension; a name whose only dot is its
// first character is taken whole.
std::string document_title(const fs::path& path) {
  const std::string name = path.filename().native();
  // A path that is empty or ends in a separator has no file name.
  if (name.empty()) return "none";
  const size_t dot = name.rfind('.');
  // "report.final.pdf" becomes "report.final", while ".notes" has its dot at 0 and stays whole.
  return utf8_lossy(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

// The chunks made of one file's content, and whether a model run failed on the way.
struct Embedded {
  std::vector<db::ChunkValues> chunks;
  bool model_failed = false;
};

// Gathers the chunks of a single file in out_ over several add calls. It keeps references to the
// runtime and context, so both must outlive it.
class ContentEmbedder {
 public:
  ContentEmbedder(runtime::ModelRuntime& runtime, const runtime::FolderModelContext& context)
      : runtime_(runtime), context_(context) {}

  // The caller sets text, page or time on the chunk beforehand; only the vector is filled in here.
  // When the model gives no vector, the chunk is dropped and success returned, so the caller goes
  // on with its next frame or page.
  Result<void> add_image(embed::image_prep::PreparedImage prepared, db::ChunkValues chunk) {
    std::optional<std::vector<float>> vector =
        LM_TRY(embed::embed_image_normalized(runtime_, context_, std::move(prepared)));
    if (!vector) {
      out_.model_failed = true;
      return {};
    }
    chunk.vector = store::quantize(*vector);
    out_.chunks.push_back(std::move(chunk));
    return {};
  }

  Result<void> add_document(const fs::path& path, ExtractedContent::Document& doc) {
    const std::string title = document_title(path);
    // Twenty chunks run as 0-7, 8-15 and 16-19; the min keeps the last batch inside the list.
    for (size_t begin = 0; begin < doc.chunks.size(); begin += kTextBatch) {
      const size_t end = std::min(doc.chunks.size(), begin + kTextBatch);
      std::vector<std::string> inputs;
      for (size_t k = begin; k < end; ++k) {
        inputs.push_back("title: " + title + " | text: " + doc.chunks[k].text);
      }
      std::optional<std::vector<std::vector<float>>> vectors =
          LM_TRY(embed::embed_texts_normalized(runtime_, context_, inputs));
      if (!vectors) {
        // A batch fails as a whole: if the second of three fails, chunks 8-15 are lost but the
        // other two batches are still kept.
        out_.model_failed = true;
        continue;
      }
      for (size_t k = begin; k < end; ++k) {
        db::ChunkValues chunk;
        // Vectors are numbered from the start of the batch, so chunk 10 in the batch beginning at
        // 8 takes vector 2.
        chunk.vector = store::quantize((*vectors)[k - begin]);
        // Moving the text out is possible only now, after inputs took its own copy; doc cannot be
        // embedded a second time.
        chunk.text = std::move(doc.chunks[k].text);
        chunk.page = doc.chunks[k].page;
        out_.chunks.push_back(std::move(chunk));
      }
    }
    for (PageImage& page : doc.pages) {
      db::ChunkValues chunk;
      chunk.page = page.page;
      LM_TRY(add_image(std::move(page.prepared), std::move(chunk)));
    }
    return {};
  }

  // Moves the result out, so call it once, after the last add.
  Embedded take() { return std::move(out_); }

 private:
  runtime::ModelRuntime& runtime_;
  const runtime::FolderModelContext& context_;
  Embedded out_;
};

db::FileRowValues base_row(const runtime::FolderModelContext& context, std::string_view folder_id,
                           const ExtractedFile& file) {
  db::FileRowValues row;
  row.folder_id = std::string(folder_id);
  row.path = path_utf8(file.path);
  row.name = path_utf8(file.path.filename());
  row.kind = std::string(to_text(file.kind));
  row.size = file.size;
  row.modified = file.modified;
  row.model = std::string(settings::to_text(context.variant));
  row.detail = std::string(settings::to_text(context.detail));
  row.hash = file.hash;
  return row;
}

// Clears what embed_file may already have copied from the content, so a video whose frames all
// failed keeps no dimensions, thumbnail or duration. Path, size, modified time and hash stay.
void mark_failed(db::FileRowValues& row, FailReason reason) {
  row.failed = true;
  row.fail_reason = std::string(to_text(reason));
  row.width.reset();
  row.height.reset();
  row.thumb.reset();
  row.duration.reset();
  row.text_read.reset();
}

}  // namespace

Result<std::optional<FileToWrite>> embed_file(runtime::ModelRuntime& runtime,
                                              const runtime::FolderModelContext& context,
                                              SearchIndex& index, std::string_view folder_id,
                                              ExtractedFile file) {
  if (file.content.get_if<ExtractedContent::Canceled>()) return std::nullopt;

  FileToWrite out{base_row(context, folder_id, file), {}};
  db::FileRowValues& row = out.row;
  ContentEmbedder embedder(runtime, context);
  std::optional<FailReason> reason;
  if (auto* image = file.content.get_if<ExtractedContent::Image>()) {
    row.width = image->width;
    row.height = image->height;
    row.thumb = image->thumb;
    row.text_read = image->text_read;
    db::ChunkValues chunk;
    chunk.text = image->text;
    LM_TRY(embedder.add_image(std::move(image->prepared), std::move(chunk)));
  } else if (auto* video = file.content.get_if<ExtractedContent::Video>()) {
    row.width = video->width;
    row.height = video->height;
    row.thumb = video->thumb;
    row.duration = video->duration_ms;
    for (VideoFrame& frame : video->frames) {
      index.jobs().wait_while_held();
      // Checked after the wait, so a cancel that arrives during a pause is seen before the next
      // model run. Returning here discards the frames already embedded, and no partial video is
      // stored.
      if (index.jobs().cancelled()) return std::nullopt;
      db::ChunkValues chunk;
      chunk.time_ms = frame.time_ms;
      LM_TRY(embedder.add_image(std::move(frame.prepared), std::move(chunk)));
    }
  } else if (auto* doc = file.content.get_if<ExtractedContent::Document>()) {
    row.thumb = doc->thumb;
    LM_TRY(embedder.add_document(file.path, *doc));
  } else if (auto* failed = file.content.get_if<ExtractedContent::Failed>()) {
    reason = failed->reason;
  }
  Embedded embedded = embedder.take();
  // A reason from extraction takes precedence. Otherwise one surviving chunk is enough: a video
  // with 9 of 10 frames embedded is stored as a success, with the flag ignored.
  if (!reason && embedded.chunks.empty()) {
    reason = embedded.model_failed ? FailReason::kModel : FailReason::kEmpty;
  }
  if (reason) mark_failed(row, *reason);
  row.indexed_at = index.now_ms();
  out.chunks = std::move(embedded.chunks);
  return out;
}

Result<StoreOutcome> store_file(runtime::ModelRuntime& runtime,
                                const runtime::FolderModelContext& context, SearchIndex& index,
                                std::string_view folder_id, ExtractedFile file) {
  std::optional<FileToWrite> made =
      LM_TRY(embed_file(runtime, context, index, folder_id, std::move(file)));
  if (!made) return StoreOutcome::kNotStored;
  const bool failed = made->row.failed;
  // Failed files are written too, with their reason in the row and an empty chunk list.
  LM_TRY(index.write_indexed_file(made->row, std::move(made->chunks)));
  return failed ? StoreOutcome::kStoredFailed : StoreOutcome::kStored;
}

}  // namespace lumetra::index
